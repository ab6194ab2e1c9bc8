// A set of the recorder's 16 channels. Channels are numbered 1..16 as the user
// sees them; the index forms (0..15) serve the loops over per-channel arrays.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

namespace tarvel {

class ChannelSet {
  public:
    static constexpr int kChannels = 16;

    constexpr ChannelSet() = default;

    static ChannelSet all() {
        ChannelSet s;
        s.bits_.set();
        return s;
    }

    // Channel numbers 1..16.
    bool hasChannel(int channel) const { return bits_.test(static_cast<size_t>(channel - 1)); }
    void setChannel(int channel, bool on = true) {
        bits_.set(static_cast<size_t>(channel - 1), on);
    }

    // Indices 0..15 (channel index + 1).
    bool hasIndex(size_t index) const { return bits_.test(index); }
    void setIndex(size_t index, bool on = true) { bits_.set(index, on); }

    int count() const { return static_cast<int>(bits_.count()); }
    bool any() const { return bits_.any(); }
    bool none() const { return bits_.none(); }
    bool isAll() const { return bits_.all(); }

    // The set channels' numbers (1..16), lowest first.
    std::vector<int> channelNumbers() const {
        std::vector<int> out;
        for (int c = 1; c <= kChannels; ++c)
            if (hasChannel(c))
                out.push_back(c);
        return out;
    }

    friend bool operator==(const ChannelSet&, const ChannelSet&) = default;

  private:
    std::bitset<kChannels> bits_;
};

}  // namespace tarvel
