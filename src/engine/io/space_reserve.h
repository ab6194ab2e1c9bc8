// Room held on the output's file system while a job writes its files, so that
// a disk that fills up meanwhile still takes the job's record: the files that
// were finished are kept, and without their manifest, sums and report they
// would prove nothing. The room is a file under a temporary name of the
// record (a leftover after a kill counts as no output), its blocks allocated
// at once; released, it gives them back just before the record is written.
#pragma once

#include <cstdint>
#include <string>

namespace tarvel {

class SpaceReserve {
  public:
    SpaceReserve() = default;
    ~SpaceReserve() { release(); }
    SpaceReserve(const SpaceReserve&) = delete;
    SpaceReserve& operator=(const SpaceReserve&) = delete;

    // Allocates `bytes` in a file under a temporary name of `nameOf`. False (and nothing held) when
    // the file system has not the room or cannot allocate ahead: the job
    // then writes as it would without.
    bool hold(const std::string& nameOf, uint64_t bytes);
    // Removes the file; its room is free again.
    void release();
    bool held() const { return !path_.empty(); }

  private:
    std::string path_;
};

}  // namespace tarvel
