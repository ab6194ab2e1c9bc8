/*
 * Keeps one constant row of facts per output kind and answers every question about a kind from it.
 * Name questions compare the end of a save name with a row's extension. Each row also points to a
 * function that holds a file's first bytes against a fixed signature, and these functions all go
 * through one comparison that accepts a file cut short.
 */
#include "engine/export/output_kind_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "engine/formats/avi_layout.h"
#include "engine/formats/drv_format.h"
#include "engine/formats/jpeg_picture.h"

namespace tarvel {

namespace {

// drvStart compares a whole .drv header, so a longer header would go partly unchecked by a caller
// that reads only kWrittenHeadBytes.
static_assert(kDrvHeaderBytes <= kWrittenHeadBytes);

// Whether `head` from byte `at` on agrees with `want` as far as it goes.
bool agrees(std::span<const uint8_t> head, size_t at, std::span<const uint8_t> want) {
    // Too short to contradict anything, so an empty head passes for every kind. The test also
    // keeps the subtraction below from wrapping.
    if (head.size() <= at)
        return true;
    // With 6 bytes of head and `at` 4, only the first 2 wanted bytes are compared.
    const size_t n = std::min(head.size() - at, want.size());
    return std::memcmp(head.data() + at, want.data(), n) == 0;
}

bool drvStart(std::span<const uint8_t> head) {
    const DrvHeader want = buildDrvHeader();
    return agrees(head, 0, want);
}

// "RIFF", the file's size, "AVI ".
bool aviStart(std::span<const uint8_t> head) {
    static constexpr uint8_t kRiff[4] = {'R', 'I', 'F', 'F'};
    static constexpr uint8_t kAvi[4] = {'A', 'V', 'I', ' '};
    // Bytes 4 to 7 hold the size, which differs from file to file, so they are skipped.
    return agrees(head, 0, kRiff) && agrees(head, 8, kAvi);
}

// The EBML header's identifier.
bool mkvStart(std::span<const uint8_t> head) {
    static constexpr uint8_t kEbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
    return agrees(head, 0, kEbmlMagic);
}

// The first box is "ftyp".
bool mp4Start(std::span<const uint8_t> head) {
    static constexpr uint8_t kFtyp[4] = {'f', 't', 'y', 'p'};
    // The box's length takes the first four bytes, its type the next four.
    return agrees(head, 4, kFtyp);
}

// A still export writes a JPEG picture and a PNG view of it.
bool stillStart(std::span<const uint8_t> head) {
    static constexpr uint8_t kSoi[2] = {0xFF, 0xD8};
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return agrees(head, 0, kSoi) || agrees(head, 0, kPng);
}

// Rows stand in enum order because outputKinds() promises it; lookups go by `kind`, not by
// position.
constexpr std::array<OutputKindFacts, 5> kKinds = {{
    // kind, extension, typed, perChannel, split, audioTrack, headerBytes, startsAsWritten
    {OutputKind::Drv, ".drv", true, false, true, false, kDrvHeaderBytes, drvStart},
    {OutputKind::Avi, ".avi", true, true, true, true, kAviHeaderBytes + kAviChunkHeaderBytes,
     aviStart},
    {OutputKind::Mkv, ".mkv", true, true, false, true, std::nullopt, mkvStart},
    {OutputKind::Still, ".jpg", false, true, false, false, kJpegCompleteHeaderBytes, stillStart},
    {OutputKind::Mp4, ".mp4", true, true, false, true, std::nullopt, mp4Start},
}};

}  // namespace

const OutputKindFacts& outputKindFacts(OutputKind kind) {
    for (const OutputKindFacts& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

std::span<const OutputKindFacts> outputKinds() {
    return kKinds;
}

bool nameHasExtension(const std::string& name, OutputKind kind) {
    return std::filesystem::path(name).filename().string().ends_with(
        outputKindFacts(kind).extension);
}

std::string nameWithoutExtension(const std::string& name, OutputKind kind) {
    if (!nameHasExtension(name, kind))
        return name;
    // "a/clip.avi" loses its last 4 characters and keeps its folder: "a/clip".
    return name.substr(0, name.size() - std::strlen(outputKindFacts(kind).extension));
}

std::optional<OutputKind> typedKindOf(const std::string& name) {
    // No extension ends with another, so at most one row matches. "clip.jpg" gives none, as Still
    // is not typed.
    for (const OutputKindFacts& k : kKinds)
        if (k.typed && nameHasExtension(name, k.kind))
            return k.kind;
    return std::nullopt;
}

}  // namespace tarvel
