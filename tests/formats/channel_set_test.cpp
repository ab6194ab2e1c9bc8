#include "engine/formats/channel_set.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Channel numbers and indices name the same channel one apart, at both ends.
TEST(ChannelSet, NumbersAndIndicesAgree) {
    ChannelSet s;
    EXPECT_TRUE(s.none());
    s.set_channel(1);
    s.set_index(15);
    EXPECT_TRUE(s.has_index(0));
    EXPECT_TRUE(s.has_channel(16));
    EXPECT_FALSE(s.has_channel(2));
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.channel_numbers(), (std::vector<int>{1, 16}));
    s.set_channel(16, false);
    EXPECT_EQ(s.channel_numbers(), (std::vector<int>{1}));
}

TEST(ChannelSet, AllAnyNoneAndEquality) {
    ChannelSet all = ChannelSet::all();
    EXPECT_TRUE(all.is_all());
    EXPECT_EQ(all.count(), 16);
    all.set_channel(9, false);
    EXPECT_FALSE(all.is_all());
    EXPECT_TRUE(all.any());
    EXPECT_NE(all, ChannelSet::all());
    all.set_index(8);
    EXPECT_EQ(all, ChannelSet::all());
    EXPECT_EQ(ChannelSet{}, ChannelSet());
}

}  // namespace
}  // namespace tarvel
