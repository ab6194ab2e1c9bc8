// Shared pieces of the sample disk generator (not for use outside tools/sample_disk).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvel::sample {

// Number of distinct pictures per channel and level; frames reuse them in turn
// so large disks cost little encoding.
inline constexpr int kPictureCycle = 8;

// The cached payload itself, shared instead of copied.
std::shared_ptr<const std::vector<uint8_t>> sharedJpegPayload(int quality, int width, int height,
                                                              uint32_t seed, int channel,
                                                              int frame);

// The whole JPEG file libjpeg writes for a picture (with its own DHT segments),
// from which the payload is cut.
std::vector<uint8_t> encodeJpegFile(int quality, int width, int height, uint32_t seed, int channel,
                                    int frame);

}  // namespace tarvel::sample
