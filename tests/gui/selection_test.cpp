// Update, the two modes, the range check with its estimate, the event pick.
#include <fstream>

#include "engine/selection/time_text.h"
#include "gui/main_window/event_table.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

// Reads the time of the first or last frame straight from a recording's bytes, so the tests have a
// value that does not come from the window. The file is taken as 64-byte records whose first four
// bytes hold the time, low byte first. For 192 bytes there are 3 records and the last starts at
// offset 128. An unfinished record at the end is dropped by the division, and a file with no whole
// record gives 0.
int32_t frameTimeAt(const std::string& lPath, bool last) {
    std::ifstream in(lPath, std::ios::binary);
    const uint64_t records = fileSize(lPath) / 64;
    if (records == 0)
        return 0;
    in.seekg(static_cast<std::streamoff>(last ? (records - 1) * 64 : 0));
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    // The top byte is made unsigned before its shift, because a value of 0x80 or more would not
    // fit a signed int once moved up 24 bits.
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Swaps the third character from the end, so a name ending in ".e00" becomes one ending in ".i00".
// The path must have at least three characters. It is taken by value, so the caller's string stays
// as it was.
std::string iPath(std::string lPath) {
    lPath[lPath.size() - 3] = 'i';
    return lPath;
}

// Turns the text of a Channel cell back into a set, for comparing with the check boxes. Groups are
// parted by " / ", a group of "N" adds nothing, and other groups are read as two-digit numbers:
// "0102 / N / 05" gives channels 1, 2 and 5.
ChannelSet channelsOfCell(const std::string& cell) {
    ChannelSet out;
    size_t start = 0;
    while (start <= cell.size()) {
        size_t end = cell.find(" / ", start);
        // For the last group there is no separator, and npos as the length takes the rest of the
        // cell.
        const std::string part = cell.substr(start, end == std::string::npos ? end : end - start);
        if (part != "N")
            for (size_t i = 0; i + 1 < part.size(); i += 2)
                out.setChannel(std::stoi(part.substr(i, 2)));
        if (end == std::string::npos)
            break;
        start = end + 3;
    }
    return out;
}

class SelectionTest : public GuiTest {
  protected:
    // Sets channels 1 to n and clears the others, so the result does not depend on what was
    // checked before; 0 clears all sixteen.
    void checkChannels(int n) {
        for (int c = 1; c <= 16; ++c)
            channelBox(c)->setChecked(c <= n);
    }
    int64_t labelNumber(const char* label) { return std::stoll(text(label)); }
};

TEST_F(SelectionTest, UpdateShowsSizesSpanAndPrompt) {
    select(disk());
    ASSERT_TRUE(messages_.empty());
    int64_t bytes = 0;
    for (const auto& p : window_->selection().recordings())
        bytes += fileSize(iPath(p));
    // Below one whole MB the expected figure would be "0 MB ", which is also what a refused range
    // shows, so the sample must be larger.
    ASSERT_GT(bytes / 1048576, 0);
    const std::string mb = std::to_string(bytes / 1048576) + " MB ";
    EXPECT_EQ(text("freeSpaceCaption"), "Disk free size : ");
    EXPECT_TRUE(text("freeSpaceFigure").ends_with(" MB "));
    EXPECT_EQ(text("recordedSizeCaption"), "Size of the avalible Record file(s) : ");
    EXPECT_EQ(text("recordedSizeFigure"), mb);
    EXPECT_EQ(text("estimateCaption"), "Appoximate size of drv/avi file(s) : ");
    // The bound of what a .drv export of the whole span writes: its data and
    // the manifest beside it.
    EXPECT_EQ(estimateShown(), engineEstimate("", OutputKind::Drv));
    EXPECT_GE(figureMb(text("estimateFigure")), static_cast<int64_t>(bytes / 1048576));
    EXPECT_EQ(text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(text("promptContinued"), "button. ");

    // The expected span runs from the first frame of the first recording to the last frame of the
    // last one, which relies on the recordings standing in time order.
    const int32_t first = frameTimeAt(window_->selection().recordings().front(), false);
    const int32_t last = frameTimeAt(window_->selection().recordings().back(), true);
    EXPECT_EQ(startTime(), first);
    EXPECT_EQ(endTime(), last);
    EXPECT_EQ(text("spanFromCaption"), "From : ");
    EXPECT_EQ(text("spanToCaption"), "To : ");
    EXPECT_TRUE(text("spanFromLine").starts_with(dateText(first) + " "));
    // The pickers hold the span but wait for the output choice.
    EXPECT_FALSE(find("startDatePicker")->isEnabled());
    EXPECT_FALSE(button("okButton")->isEnabled());
}

TEST_F(SelectionTest, ModeSwitchesResizeAndReload) {
    select(disk());
    struct Step {
        const char* panel;
        bool normalAfter;
        int width;
        int panelWidth;
        int listWidth;
        int recordings;
    };
    // The steps build on one another: each row starts in the mode the row before it left, so their
    // order matters. The first row starts from the Normal mode that follows a Select.
    const Step steps[] = {
        {"Panel2", false, 935, 927, 449, 2},   // Normal, "Normal" clicked: the list cut short
        {"Panel3", true, 487, 479, 0, 3},      // Event, either panel: back to Normal
        {"Panel3", false, 1000, 992, 514, 2},  // Normal, "Event" clicked: the whole list
        {"Panel2", true, 487, 479, 0, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.panel);
        if (std::string(s.panel) == "Panel2")
            normalPanelClicked();
        else
            eventPanelClicked();
        EXPECT_EQ(window_->normalMode(), s.normalAfter);
        EXPECT_EQ(panel("eventPanel")->marked(), !s.normalAfter);
        EXPECT_EQ(window_->width(), s.width);
        EXPECT_EQ(find("surfacePanel")->width(), s.panelWidth);
        EXPECT_EQ(find<QGroupBox>("eventListBox")->width(), s.listWidth);
        // Visibility alone is not enough here, since a box of width 0 can still count as visible;
        // both are needed for the user to see the list.
        EXPECT_EQ(find<QGroupBox>("eventListBox")->isVisible() &&
                      find<QGroupBox>("eventListBox")->width() > 0,
                  !s.normalAfter);
        EXPECT_EQ(channelBox(1)->isEnabled(), s.normalAfter);
        EXPECT_EQ(static_cast<int>(window_->selection().recordings().size()), s.recordings);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(SelectionTest, EventListShowsEveryEventOfTheDAndERecordings) {
    select(disk());
    eventPanelClicked();
    // d and e recordings, two events each.
    ASSERT_EQ(eventTable()->listRowCount(), 5);
    // cell() takes the column first and then the row. Row 0 holds the captions, so four events
    // make five rows and the loop below starts at 1.
    EXPECT_EQ(eventTable()->cell(0, 0), "FileName");
    EXPECT_EQ(eventTable()->cell(4, 0), "Channel");
    for (int r = 1; r < 5; ++r) {
        EXPECT_EQ(eventTable()->cell(0, r).size(), 14);
        EXPECT_TRUE(eventTable()->cell(1, r).contains(' '));
    }
}

TEST_F(SelectionTest, SwitchToAModeWithNothingKeepsTheMode) {
    select(disk() + "/s");
    // s alone: Event mode finds no recording.
    normalPanelClicked();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Get nothing from your selection!!");
    // The mode flag does read Event after the empty switch. What shows that nothing was loaded is
    // the blank size, the zero start time, the return to waiting for a Select and the event list
    // staying hidden.
    EXPECT_FALSE(window_->normalMode());
    EXPECT_TRUE(text("recordedSizeFigure").empty());
    EXPECT_EQ(startTime(), 0);
    EXPECT_EQ(state(), WindowState::WaitingForSelect);
    EXPECT_TRUE(find<QGroupBox>("eventListBox")->isHidden());
}

TEST_F(SelectionTest, RangeCheckAndEstimate) {
    struct Case {
        const char* what;
        bool eventMode;
        int startOffset;  // from the baseline start
        int endOffset;    // from the baseline end (or from the start when endFromStart)
        bool endFromStart;
        int channels;
        const char* message;  // nullptr: none
        double share;         // of the baseline, when no message
    };
    const Case cases[] = {
        {"whole span, all channels", false, 0, 0, false, 16, nullptr, 1.0},
        {"whole span, half the channels", false, 0, 0, false, 8, nullptr, 0.5},
        {"event mode ignores channels", true, 0, 0, false, 4, nullptr, 1.0},
        {"start on the end, no length", false, 0, 0, true, 16, nullptr, 0.0},
        {"start a second early", false, -1, 0, false, 16, "Time is out of range!!", 0},
        {"end a second late", false, 0, 1, false, 16, "Time is out of range!!", 0},
        {"end before start", false, 5, -5, true, 16, "End time < Start time!!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        select(disk());
        // The warning throttle carries on across Selects; each case starts afresh.
        window_->selection().estimateState().rangeWarningCount = 0;
        if (c.eventMode)
            eventPanelClicked();
        // This check must come before setRange, so that the base start and end describe the
        // untouched span and the offsets are measured from it.
        window_->checkRange();  // baseline
        ASSERT_TRUE(window_->selection().estimateState().baseTaken);
        const int64_t baseStart = window_->selection().estimateState().baseStart,
                      baseEnd = window_->selection().estimateState().baseEnd;
        const int64_t baseMb = window_->selection().estimateMb();
        // With a base of 1 MB, half of it would be cut to 0 and could not be told from a refused
        // range.
        ASSERT_GT(baseMb, 1);
        int64_t start = baseStart + c.startOffset;
        if (c.what == std::string("start on the end, no length"))
            start = baseEnd;
        // For "end before start" the start is the base start + 5 and the end is that start - 5,
        // which is the base start again. The end is therefore not outside the span, and the order
        // of the two is what gets refused. For "no length" both fall on the base end.
        const int64_t end = c.endFromStart ? start + c.endOffset : baseEnd + c.endOffset;
        setRange(start, end);
        if (!c.eventMode)
            checkChannels(c.channels);
        window_->checkRange();
        if (c.message) {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], c.message);
            EXPECT_EQ(window_->selection().estimateMb(), 0);
            EXPECT_EQ(estimateShown(), "0 MB ");
        } else {
            EXPECT_TRUE(messages_.empty()) << messages_.front();
            // The cast cuts the share down to whole MB: a base of 5 at 0.5 gives 2. The label
            // checked next is compared with the engine's bound for an export, not with this share.
            EXPECT_EQ(window_->selection().estimateMb(), static_cast<int64_t>(baseMb * c.share));
            EXPECT_EQ(estimateShown(), engineEstimate("", OutputKind::Drv));
        }
    }
}

// Fault: the figure was the share of the recorded bytes, so an .avi of 8
// channels wrote twice what it showed (each file has its own audio). It is now
// the bound the export's free-space check takes, and follows the kind and the
// channels as they change.
TEST_F(SelectionTest, TheSizeShownIsTheBoundOfTheChosenKind) {
    select(disk());
    saveAs(outPath("eight"), OutputKind::Avi);
    checkChannels(8);
    // Kept as a copy, because the label is rewritten when the kind changes below.
    const std::string shown = estimateShown();
    EXPECT_EQ(shown, engineEstimate(outPath("eight"), OutputKind::Avi));
    EXPECT_NE(shown, "0 MB ");
    // The same choice as one .drv file writes less: no audio per channel.
    saveAs(outPath("eight"), OutputKind::Drv);
    checkChannels(8);
    EXPECT_EQ(estimateShown(), engineEstimate(outPath("eight"), OutputKind::Drv));
    EXPECT_LT(figureMb(text("estimateFigure")), figureMb(shown));
    checkChannels(0);
    EXPECT_EQ(estimateShown(), "0 MB ");
}

TEST_F(SelectionTest, AWrongRangeIsShownAgainEveryEighthTick) {
    select(disk());
    window_->checkRange();
    setRange(window_->selection().estimateState().baseStart - 1,
             window_->selection().estimateState().baseEnd);
    // Seventeen ticks are two rounds of eight and one more, so the notice comes at ticks 1, 9 and
    // 17, three times in all. With sixteen ticks there would be two.
    for (int tick = 1; tick <= 17; ++tick)
        window_->checkRange();
    EXPECT_EQ(messages_, std::vector<std::string>(3, "Time is out of range!!"));
}

TEST_F(SelectionTest, EventPickSetsChannelsRangeAndSizes) {
    select(disk());
    eventPanelClicked();
    ASSERT_GE(eventTable()->listRowCount(), 2);
    chooseRow(1, 2);
    EXPECT_EQ(window_->pickedRow(), 1);
    window_->pickEvent();
    EXPECT_TRUE(messages_.empty());

    const ChannelSet want = channelsOfCell(eventTable()->cell(4, 1).toStdString());
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(channelBox(n)->isChecked(), want.hasChannel(n)) << n;
        // The boxes stay disabled in Event mode; the pick changes their state, the user cannot.
        EXPECT_FALSE(channelBox(n)->isEnabled());
    }
    const std::string name = eventTable()->cell(0, 1).toStdString();
    // The cell holds the bare file name while the selection holds full paths, so the match is on
    // the end of the path.
    const auto it = std::find_if(window_->selection().recordings().begin(),
                                 window_->selection().recordings().end(),
                                 [&](const std::string& p) { return p.ends_with(name); });
    ASSERT_NE(it, window_->selection().recordings().end());
    EXPECT_EQ(startTime(), frameTimeAt(*it, false));
    EXPECT_EQ(endTime(), frameTimeAt(*it, true));
    // After a pick the recorded size is that of the picked recording alone, not the sum over the
    // selection.
    const int64_t bytes = fileSize(iPath(*it));
    EXPECT_EQ(text("recordedSizeFigure"), std::to_string(bytes / 1048576) + " MB ");
    EXPECT_EQ(estimateShown(), engineEstimate("", OutputKind::Drv));
    EXPECT_EQ(state(), WindowState::Choosing);
    // The picked span is the baseline of the range check from now on.
    EXPECT_TRUE(window_->selection().estimateState().baseTaken);
    EXPECT_EQ(window_->selection().estimateState().baseStart, startTime());
    EXPECT_EQ(text("promptLine"), "Please click 'Save as...' ");
    // The whole row is selected.
    EXPECT_EQ(eventTable()->selectionModel()->selectedIndexes().size(), 5);
}

TEST_F(SelectionTest, DoubleClickBeforeAnyRowOnlyClearsTheChannels) {
    select(disk());
    eventPanelClicked();
    window_->pickEvent();
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(channelBox(n)->isChecked());
    EXPECT_EQ(state(), WindowState::Choosing);
    EXPECT_TRUE(messages_.empty());
}

// The pick reads the loaded row; the grid holds no text of its own that a
// user could change.
TEST_F(SelectionTest, EventPickReadsTheRowNotTheGridsText) {
    select(disk());
    eventPanelClicked();
    ASSERT_GE(eventTable()->listRowCount(), 2);
    const ChannelSet want = channelsOfCell(eventTable()->cell(4, 1).toStdString());
    // An empty set would match boxes that were merely cleared, and the comparison after the pick
    // would prove nothing.
    ASSERT_TRUE(want.any());
    // Taken before the pick, while the selection still spans the d and e recordings, to show later
    // that the pick narrowed it.
    const int64_t last = window_->selection().lastFrameTime();
    const QString name = eventTable()->cell(0, 1);
    QAbstractItemModel* model = eventTable()->model();
    // The model counts events without the caption row and takes the row first, so its index (0, 0)
    // is the same cell as cell(0, 1).
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(model->index(0, 0), "0000000000.e00"));
    EXPECT_FALSE(model->setData(model->index(0, 4), "N / N / N"));
    EXPECT_EQ(eventTable()->cell(0, 1), name);
    chooseRow(1, 0);
    window_->pickEvent();
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(channelBox(n)->isChecked(), want.hasChannel(n)) << n;
    EXPECT_EQ(state(), WindowState::Choosing);
    EXPECT_NE(window_->selection().lastFrameTime(), last);  // the picked recording's span
    EXPECT_TRUE(messages_.empty());
}

TEST(EventGridTest, TimeCellsSplitIntoDateAndTime) {
    EXPECT_EQ(splitAtLastBlank("2005/3/7 9:5:0"),
              std::make_pair(QString("2005/3/7"), QString("9:5:0")));
    // Without a blank both halves come back empty; the text is not handed over as a date.
    EXPECT_EQ(splitAtLastBlank("nodate"), std::make_pair(QString(), QString()));
}

}  // namespace
}  // namespace tarvel::testing
