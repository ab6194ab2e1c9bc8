// Text that comes from outside the program (what the examiner types, paths
// and file names, a zone name from the environment) as the records carry it.
// JSON and HTML hold UTF-8 only, and a byte of evidence is never dropped or
// replaced: valid UTF-8 stays exactly as it is; a text that is not has each
// byte outside a UTF-8 sequence written as \xNN (two lowercase hex digits)
// and each backslash doubled, so its bytes can be taken back (rawTextOf).
// The manifest, the report and --list --as json all write texts this way.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// The text as the records carry it: `text` itself when it is UTF-8, else
// its escaped form (always UTF-8).
std::string recordText(std::string_view text);

// The bytes an escaped text stands for (the inverse of recordText for a text
// that was not UTF-8). A backslash that starts no escape is kept as it is.
std::string rawTextOf(std::string_view escaped);

}  // namespace tarvel
