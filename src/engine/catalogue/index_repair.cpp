/*
 * Builds a substitute x file from one frame record of an l file. The output file is created first,
 * then the l file is read up to its first non-audio record, whose time and one channel mask supply
 * everything written. Slots go out strictly in sequence: recording slot, one slot per set bit,
 * trailer with their count. The result becomes usable only after the closing step succeeds.
 */
#include "engine/catalogue/index_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "engine/catalogue/index_files.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/source_volume.h"

namespace tarvel {

namespace {

// "," + ten-digit time + tail ("0,2\n" style, 5 bytes incl. the leading comma).
void putSlotText(uint8_t* slot, int32_t time, const char* flagAndKind) {
    // Comma, ten digits, comma, three characters and newline make 16 bytes, filling slot bytes 6
    // to 21; time 5 with "1,0" gives ",0000000005,1,0\n". The copy leaves out the terminating
    // null, which would land past the slot.
    char text[32];
    std::snprintf(text, sizeof text, ",%010d,%s\n", time < 0 ? 0 : time, flagAndKind);
    std::memcpy(slot + 6, text, 16);
}

}  // namespace

RepairResult writeReplacementXFile(const std::string& lPath, const std::string& workFolder) {
    RepairResult result;
    result.path = workFolder + "/" + std::string(fileNameOf(withKind(lPath, 'x')));

    OutputFile out(4096);
    if (!createWorkFile(workFolder, std::string(fileNameOf(result.path)), out)) {
        result.messages.push_back(kOpenRepairFileError);
        return result;
    }
    LFileReader reader(64 * 1024);
    FrameRecord rec;
    bool found = false;
    if (reader.open(lPath)) {
        // No further than the file's size when opened, whatever is appended meanwhile.
        const SourceStat st = sourceStat(lPath);
        // Integer division drops an incomplete record at the end.
        uint64_t recordsLeft = st.type != EntryType::Missing ? st.size / kFrameRecordSize : 0;
        for (; recordsLeft > 0 && reader.next(rec); --recordsLeft) {
            if (rec.frameKind != kFrameKindAudio) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (!out.close()) {
            ::unlink(result.path.c_str());
            result.messages.push_back(kWriteRepairFileError);
        }
        return result;
    }

    // The first mask with a set bit is the one in use; m is its column.
    const std::array<uint8_t, 2>* masks[3] = {&rec.eventMaskA, &rec.eventMaskM, &rec.eventMaskV};
    // With all three masks empty m stays 0: no event slots follow, yet the file is still usable,
    // with count 00.
    int m = 0;
    for (int i = 0; i < 3; ++i) {
        if ((*masks[i])[0] != 0 || (*masks[i])[1] != 0) {
            m = i;
            break;
        }
    }
    const std::array<uint8_t, 2>& mask = *masks[m];

    std::array<uint8_t, kXRecordSize> slot{};
    putSlotText(slot.data(), rec.frameTime, "0,2");
    out.write(slot.data(), slot.size());

    int c = 0;
    for (int byte = 0; byte < 2; ++byte) {
        for (int k = 0; k < 8; ++k) {
            uint8_t bit = static_cast<uint8_t>(1u << k);
            if (!(mask[byte] & bit))
                continue;
            // Clears the previous channel's bit, which may sit in the other byte of the pair.
            slot.fill(0);
            // Bit 2 of the second V byte (m = 2, byte = 1) puts 0x04 in slot[5], the last byte
            // before the text.
            slot[2 * m + byte] = bit;
            putSlotText(slot.data(), rec.frameTime, "1,0");
            out.write(slot.data(), slot.size());
            ++c;
        }
    }
    char trailer[40];
    // Two masks bytes give c at most 16, so two digits always suffice and the trailer is 22 bytes.
    std::snprintf(trailer, sizeof trailer, "0000000000000000000%02d\n", c);
    out.write(trailer, kXRecordSize);

    result.eventSlots = c;
    if (!out.close()) {
        ::unlink(result.path.c_str());
        result.messages.push_back(kWriteRepairFileError);
        return result;
    }
    result.usable = true;
    return result;
}

}  // namespace tarvel
