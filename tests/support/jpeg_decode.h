// Test helpers: decoding a JPEG with libjpeg, running a command.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/subprocess.h"

namespace tarvel::sample::test {

// ok is set last, so it is true only once the whole picture was read; warnings may be non-zero
// even then.
struct Decoded {
    bool ok = false;
    std::string error;
    long warnings = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // YCbCr, full size
};

// mgr must stay the first member: the handler gets a pointer to it and casts that back to the
// whole struct.
struct DecodeError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline Decoded decode(const std::vector<uint8_t>& jpeg) {
    Decoded d;
    jpeg_decompress_struct cinfo{};
    DecodeError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's default handler ends the process; this one keeps the message and jumps back into
    // decode.
    err.mgr.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<DecodeError*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    };
    // Set before the decoder is created, as any later call may fail and land here. cinfo starts
    // zeroed, so it can be destroyed however far decoding got.
    if (setjmp(err.jump)) {
        d.error = err.message;
        jpeg_destroy_decompress(&cinfo);
        return d;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
    // jpeg_read_scanlines advances output_scanline, which both picks the next row and ends the
    // loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.pixels[static_cast<size_t>(cinfo.output_scanline) * d.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    d.warnings = err.mgr.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}

// What a shell command line printed on both streams, and its exit status
// when not 0.
inline std::string run(const std::string& cmd) {
    const test_support::ProcessResult r = test_support::runShell(cmd + " 2>&1");
    return r.status == 0 ? r.out : r.out + "[exit " + std::to_string(r.status) + "]";
}

}  // namespace tarvel::sample::test
