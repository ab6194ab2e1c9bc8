/*
 * Gives the file layer's own failures a std::error_code with readable text, so IoError::message()
 * formats them just like errno values.
 */
#include "engine/io/file_io.h"

namespace tarvel {

namespace {

class FileErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "tarvel-file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::NotRegularFile:
                return "not a regular file";
        }
        return "file error";
    }
};

}  // namespace

std::error_code makeErrorCode(FileError e) {
    // Static because error codes keep a pointer to their category and compare it by address.
    static const FileErrorCategory kCategory;
    return {static_cast<int>(e), kCategory};
}

std::string IoError::message() const {
    return operation + " " + path + ": " + code.message();
}

}  // namespace tarvel
