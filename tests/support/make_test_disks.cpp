// The ctest setup entry of the test programs: writes the disks they share
// (support/shared_disks.h) into the folder it is given.
#include <exception>
#include <iostream>

#include "support/shared_disks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-test-disks FOLDER\n";
        return 2;
    }
    try {
        tarvel::test_support::writeSharedDisks(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make-test-disks: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
