/*
 * Compiles the two tree paths, given as macros, into constants.
 */
#include "support/build_paths.h"

namespace tarvel::test_support {

const char* const kBinaryDir = TARVEL_BUILD_TREE;
const char* const kSourceDir = TARVEL_SOURCE_TREE;

}  // namespace tarvel::test_support
