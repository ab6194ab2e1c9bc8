// Test support: where the build tree and the source tree are. Kept out of the
// test sources' compile lines, so that their objects are the same whichever
// folder the tree was checked out in (and a compiler cache may share them).
#pragma once

namespace tarvel::test_support {

extern const char* const kBinaryDir;  // holds the programs the tests run
extern const char* const kSourceDir;

}  // namespace tarvel::test_support

#define TARVEL_BINARY_DIR ::tarvel::test_support::kBinaryDir
#define TARVEL_SOURCE_DIR ::tarvel::test_support::kSourceDir
