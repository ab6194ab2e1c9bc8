// What the recorder records, as every reader and writer of its pictures and
// sound takes it: one picture size, one sound.
#pragma once

namespace tarvel {

// A picture as shown: both fields of the frame.
inline constexpr int kPictureWidth = 720;
inline constexpr int kPictureHeight = 448;
// A picture as stored: one field, the height its JPEG codes.
inline constexpr int kFieldHeight = kPictureHeight / 2;

// Sound: mono, 8-bit samples, 8,000 a second, stored as five blocks a second.
inline constexpr int kAudioSamplesPerSecond = 8000;
inline constexpr int kAudioBlocksPerSecond = 5;

}  // namespace tarvel
