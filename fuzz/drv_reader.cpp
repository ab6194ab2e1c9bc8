// Fuzzes the .drv reader: the input is a whole container file. Read with and
// without payloads; both must agree on the blocks and end the same way.
#include <string>

#include "engine/formats/drv_reader.h"
#include "fuzz_util.h"

using namespace tarvel;

// Opens one scratch file with two readers, built with true and false, and steps them in lockstep:
// the header verdict, then block by block, then the end state. A mismatch at any stage aborts
// through violated. A header that both refuse is an ordinary outcome and ends the input early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratch() + "/in.drv";
    fuzz::writeFile(path, data, size);
    DrvReader with(true), without(false);
    bool aOpen = with.open(path);
    bool bOpen = without.open(path);
    if (aOpen != bOpen)
        fuzz::violated("the readers disagree about the header");
    if (!aOpen)
        return 0;
    DrvBlock a, b;
    while (true) {
        bool moreA = with.next(a);
        bool moreB = without.next(b);
        if (moreA != moreB)
            fuzz::violated("payload reading changes the blocks found");
        if (!moreA)
            break;
        if (a.hasPayload != b.hasPayload || a.lengthField != b.lengthField ||
            a.payloadOffset != b.payloadOffset)
            fuzz::violated("payload reading changes a block");
        if (a.hasPayload && a.payload.size() != a.lengthField)
            fuzz::violated("payload size differs from its length field");
        // Without a payload only the offset counts, so it may equal the file size. In a 100-byte
        // file, a payload at offset 90 may have a length field of 10, not 11.
        if (a.payloadOffset + (a.hasPayload ? a.lengthField : 0) > size)
            fuzz::violated("a block reaches past the file");
    }
    if (with.atEnd() != without.atEnd() || with.error().empty() != without.error().empty())
        fuzz::violated("the readers end differently");
    if (with.atEnd() == !with.error().empty())
        fuzz::violated("the reader ended both cleanly and with an error, or neither");
    return 0;
}
