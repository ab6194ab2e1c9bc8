/*
 * Checks a set of 16 channels addressed both by number, 1 to 16, and by index, 0 to 15, so that a
 * slip of one between them shows up as the wrong member.
 */
#include "engine/formats/channel_set.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Channel numbers and indices name the same channel one apart, at both ends.
TEST(ChannelSet, NumbersAndIndicesAgree) {
    ChannelSet s;
    EXPECT_TRUE(s.none());
    s.setChannel(1);
    s.setIndex(15);
    EXPECT_TRUE(s.hasIndex(0));
    EXPECT_TRUE(s.hasChannel(16));
    EXPECT_FALSE(s.hasChannel(2));
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.channelNumbers(), (std::vector<int>{1, 16}));
    s.setChannel(16, false);
    EXPECT_EQ(s.channelNumbers(), (std::vector<int>{1}));
}

TEST(ChannelSet, AllAnyNoneAndEquality) {
    ChannelSet all = ChannelSet::all();
    EXPECT_TRUE(all.isAll());
    EXPECT_EQ(all.count(), 16);
    all.setChannel(9, false);
    EXPECT_FALSE(all.isAll());
    EXPECT_TRUE(all.any());
    EXPECT_NE(all, ChannelSet::all());
    // Index 8 is the channel 9 cleared above, so the set is full again only if both setters reach
    // the same member.
    all.setIndex(8);
    EXPECT_EQ(all, ChannelSet::all());
    EXPECT_EQ(ChannelSet{}, ChannelSet());
}

}  // namespace
}  // namespace tarvel
