// Fuzzes the .drv reader: the input is a whole container file. Read with and
// without payloads; both must agree on the blocks and end the same way.
#include <string>

#include "engine/formats/drv_reader.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratch() + "/in.drv";
    fuzz::write_file(path, data, size);
    DrvReader with(true), without(false);
    bool a_open = with.open(path);
    bool b_open = without.open(path);
    if (a_open != b_open)
        fuzz::violated("the readers disagree about the header");
    if (!a_open)
        return 0;
    DrvBlock a, b;
    while (true) {
        bool more_a = with.next(a);
        bool more_b = without.next(b);
        if (more_a != more_b)
            fuzz::violated("payload reading changes the blocks found");
        if (!more_a)
            break;
        if (a.hasPayload != b.hasPayload || a.lengthField != b.lengthField ||
            a.payloadOffset != b.payloadOffset)
            fuzz::violated("payload reading changes a block");
        if (a.hasPayload && a.payload.size() != a.lengthField)
            fuzz::violated("payload size differs from its length field");
        if (a.payloadOffset + (a.hasPayload ? a.lengthField : 0) > size)
            fuzz::violated("a block reaches past the file");
    }
    if (with.at_end() != without.at_end() || with.error().empty() != without.error().empty())
        fuzz::violated("the readers end differently");
    if (with.at_end() == !with.error().empty())
        fuzz::violated("the reader ended both cleanly and with an error, or neither");
    return 0;
}
