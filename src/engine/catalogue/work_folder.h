// The tool's work folder: where the catalogue's index files and the index repair
// file live.
//
// The folder is private to the user: "$XDG_CACHE_HOME/tarvel-tool/data_base"
// ("~/.cache/tarvel-tool/data_base" when the variable is unset, empty or not
// absolute), both
// levels created with mode 0700 so no other account can plant files or links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

// Index file names, in the byte order in which a listing returns them.
inline constexpr const char* kIdxDup = "idx_dup";
inline constexpr const char* kIdxEvent = "idx_event";
inline constexpr const char* kIdxSch = "idx_sch";

// "$XDG_CACHE_HOME/tarvel-tool", or "$HOME/.cache/tarvel-tool". Tests point
// XDG_CACHE_HOME at a temporary folder. Read on every call.
std::string tool_cache_folder();

// tool_cache_folder() + "/data_base".
std::string work_folder_path();

// Makes sure the work folder exists and holds no index files: creates the
// cache folder and data_base (mode 0700, missing parents too), then deletes
// "idx_dup", "idx_event", "idx_sch" in that order. Every other file stays (the
// index repair file among them). Returns the work folder path, or nullopt when
// it could not be created; like the rest of the tool, a failure here shows up
// later, when the index files cannot be created.
//
// `cache_folder` overrides tool_cache_folder() (data_base goes inside it).
std::optional<std::string> PrepareWorkFolder(const std::string& cache_folder = tool_cache_folder());

// Bytes free to an unprivileged user on the file system that holds `path`
// (the work folder for the "Disk free size" line). nullopt when it cannot be
// queried.
std::optional<uint64_t> free_space_bytes(const std::string& path);

}  // namespace tarvel
