// Update, the two modes, the range check with its estimate, the event pick.
#include <fstream>

#include "engine/selection/time_text.h"
#include "gui/main_window/event_table.h"
#include "gui_fixture.h"

namespace tarvel::testing {
namespace {

int32_t FrameTimeAt(const std::string& l_path, bool last) {
    std::ifstream in(l_path, std::ios::binary);
    const uint64_t records = FileSize(l_path) / 64;
    if (records == 0)
        return 0;
    in.seekg(static_cast<std::streamoff>(last ? (records - 1) * 64 : 0));
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

std::string IPath(std::string l_path) {
    l_path[l_path.size() - 3] = 'i';
    return l_path;
}

ChannelSet ChannelsOfCell(const std::string& cell) {
    ChannelSet out;
    size_t start = 0;
    while (start <= cell.size()) {
        size_t end = cell.find(" / ", start);
        const std::string part = cell.substr(start, end == std::string::npos ? end : end - start);
        if (part != "N")
            for (size_t i = 0; i + 1 < part.size(); i += 2)
                out.set_channel(std::stoi(part.substr(i, 2)));
        if (end == std::string::npos)
            break;
        start = end + 3;
    }
    return out;
}

class SelectionTest : public GuiTest {
  protected:
    void CheckChannels(int n) {
        for (int c = 1; c <= 16; ++c)
            ChannelBox(c)->setChecked(c <= n);
    }
    int64_t LabelNumber(const char* label) { return std::stoll(Text(label)); }
};

TEST_F(SelectionTest, UpdateShowsSizesSpanAndPrompt) {
    Select(Disk());
    ASSERT_TRUE(messages.empty());
    int64_t bytes = 0;
    for (const auto& p : window->selection().recordings())
        bytes += FileSize(IPath(p));
    ASSERT_GT(bytes / 1048576, 0);
    const std::string mb = std::to_string(bytes / 1048576) + " MB ";
    EXPECT_EQ(Text("freeSpaceCaption"), "Disk free size : ");
    EXPECT_TRUE(Text("freeSpaceFigure").ends_with(" MB "));
    EXPECT_EQ(Text("recordedSizeCaption"), "Size of the avalible Record file(s) : ");
    EXPECT_EQ(Text("recordedSizeFigure"), mb);
    EXPECT_EQ(Text("estimateCaption"), "Appoximate size of drv/avi file(s) : ");
    // The bound of what a .drv export of the whole span writes: its data and
    // the manifest beside it.
    EXPECT_EQ(EstimateShown(), EngineEstimate("", OutputKind::Drv));
    EXPECT_GE(FigureMB(Text("estimateFigure")), static_cast<int64_t>(bytes / 1048576));
    EXPECT_EQ(Text("promptLine"), "Please click 'Save as...' ");
    EXPECT_EQ(Text("promptContinued"), "button. ");

    const int32_t first = FrameTimeAt(window->selection().recordings().front(), false);
    const int32_t last = FrameTimeAt(window->selection().recordings().back(), true);
    EXPECT_EQ(StartTime(), first);
    EXPECT_EQ(EndTime(), last);
    EXPECT_EQ(Text("spanFromCaption"), "From : ");
    EXPECT_EQ(Text("spanToCaption"), "To : ");
    EXPECT_TRUE(Text("spanFromLine").starts_with(DateText(first) + " "));
    // The pickers hold the span but wait for the output choice.
    EXPECT_FALSE(Find("startDatePicker")->isEnabled());
    EXPECT_FALSE(Button("okButton")->isEnabled());
}

TEST_F(SelectionTest, ModeSwitchesResizeAndReload) {
    Select(Disk());
    struct Step {
        const char* panel;
        bool normal_after;
        int width;
        int panel_width;
        int list_width;
        int recordings;
    };
    const Step steps[] = {
        {"Panel2", false, 935, 927, 449, 2},   // Normal, "Normal" clicked: the list cut short
        {"Panel3", true, 487, 479, 0, 3},      // Event, either panel: back to Normal
        {"Panel3", false, 1000, 992, 514, 2},  // Normal, "Event" clicked: the whole list
        {"Panel2", true, 487, 479, 0, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.panel);
        if (std::string(s.panel) == "Panel2")
            NormalPanelClicked();
        else
            EventPanelClicked();
        EXPECT_EQ(window->normalMode(), s.normal_after);
        EXPECT_EQ(Panel("eventPanel")->marked(), !s.normal_after);
        EXPECT_EQ(window->width(), s.width);
        EXPECT_EQ(Find("surfacePanel")->width(), s.panel_width);
        EXPECT_EQ(Find<QGroupBox>("eventListBox")->width(), s.list_width);
        EXPECT_EQ(Find<QGroupBox>("eventListBox")->isVisible() &&
                      Find<QGroupBox>("eventListBox")->width() > 0,
                  !s.normal_after);
        EXPECT_EQ(ChannelBox(1)->isEnabled(), s.normal_after);
        EXPECT_EQ(static_cast<int>(window->selection().recordings().size()), s.recordings);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(SelectionTest, EventListShowsEveryEventOfTheDAndERecordings) {
    Select(Disk());
    EventPanelClicked();
    // d and e recordings, two events each.
    ASSERT_EQ(Table()->listRowCount(), 5);
    EXPECT_EQ(Table()->cell(0, 0), "FileName");
    EXPECT_EQ(Table()->cell(4, 0), "Channel");
    for (int r = 1; r < 5; ++r) {
        EXPECT_EQ(Table()->cell(0, r).size(), 14);
        EXPECT_TRUE(Table()->cell(1, r).contains(' '));
    }
}

TEST_F(SelectionTest, SwitchToAModeWithNothingKeepsTheMode) {
    Select(Disk() + "/s");
    // s alone: Event mode finds no recording.
    NormalPanelClicked();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Get nothing from your selection!!");
    EXPECT_FALSE(window->normalMode());
    EXPECT_TRUE(Text("recordedSizeFigure").empty());
    EXPECT_EQ(StartTime(), 0);
    EXPECT_EQ(State(), WindowState::WaitingForSelect);
    EXPECT_TRUE(Find<QGroupBox>("eventListBox")->isHidden());
}

TEST_F(SelectionTest, RangeCheckAndEstimate) {
    struct Case {
        const char* what;
        bool event_mode;
        int start_offset;  // from the baseline start
        int end_offset;    // from the baseline end (or from the start when end_from_start)
        bool end_from_start;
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
        messages.clear();
        Select(Disk());
        // The warning throttle carries on across Selects; each case starts afresh.
        window->selection().estimate_state().range_warning_count = 0;
        if (c.event_mode)
            EventPanelClicked();
        window->checkRange();  // baseline
        ASSERT_TRUE(window->selection().estimate_state().base_taken);
        const int64_t base_start = window->selection().estimate_state().base_start,
                      base_end = window->selection().estimate_state().base_end;
        const int64_t base_mb = window->selection().estimate_mb();
        ASSERT_GT(base_mb, 1);
        int64_t start = base_start + c.start_offset;
        if (c.what == std::string("start on the end, no length"))
            start = base_end;
        const int64_t end = c.end_from_start ? start + c.end_offset : base_end + c.end_offset;
        SetRange(start, end);
        if (!c.event_mode)
            CheckChannels(c.channels);
        window->checkRange();
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
            EXPECT_EQ(window->selection().estimate_mb(), 0);
            EXPECT_EQ(EstimateShown(), "0 MB ");
        } else {
            EXPECT_TRUE(messages.empty()) << messages.front();
            EXPECT_EQ(window->selection().estimate_mb(), static_cast<int64_t>(base_mb * c.share));
            EXPECT_EQ(EstimateShown(), EngineEstimate("", OutputKind::Drv));
        }
    }
}

// Fault: the figure was the share of the recorded bytes, so an .avi of 8
// channels wrote twice what it showed (each file has its own audio). It is now
// the bound the export's free-space check takes, and follows the kind and the
// channels as they change.
TEST_F(SelectionTest, TheSizeShownIsTheBoundOfTheChosenKind) {
    Select(Disk());
    SaveAs(Out("eight"), OutputKind::Avi);
    CheckChannels(8);
    const std::string shown = EstimateShown();
    EXPECT_EQ(shown, EngineEstimate(Out("eight"), OutputKind::Avi));
    EXPECT_NE(shown, "0 MB ");
    // The same choice as one .drv file writes less: no audio per channel.
    SaveAs(Out("eight"), OutputKind::Drv);
    CheckChannels(8);
    EXPECT_EQ(EstimateShown(), EngineEstimate(Out("eight"), OutputKind::Drv));
    EXPECT_LT(FigureMB(Text("estimateFigure")), FigureMB(shown));
    CheckChannels(0);
    EXPECT_EQ(EstimateShown(), "0 MB ");
}

TEST_F(SelectionTest, AWrongRangeIsShownAgainEveryEighthTick) {
    Select(Disk());
    window->checkRange();
    SetRange(window->selection().estimate_state().base_start - 1,
             window->selection().estimate_state().base_end);
    for (int tick = 1; tick <= 17; ++tick)
        window->checkRange();
    EXPECT_EQ(messages, std::vector<std::string>(3, "Time is out of range!!"));
}

TEST_F(SelectionTest, EventPickSetsChannelsRangeAndSizes) {
    Select(Disk());
    EventPanelClicked();
    ASSERT_GE(Table()->listRowCount(), 2);
    ChooseRow(1, 2);
    EXPECT_EQ(window->pickedRow(), 1);
    window->pickEvent();
    EXPECT_TRUE(messages.empty());

    const ChannelSet want = ChannelsOfCell(Table()->cell(4, 1).toStdString());
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(ChannelBox(n)->isChecked(), want.has_channel(n)) << n;
        EXPECT_FALSE(ChannelBox(n)->isEnabled());
    }
    const std::string name = Table()->cell(0, 1).toStdString();
    const auto it = std::find_if(window->selection().recordings().begin(),
                                 window->selection().recordings().end(),
                                 [&](const std::string& p) { return p.ends_with(name); });
    ASSERT_NE(it, window->selection().recordings().end());
    EXPECT_EQ(StartTime(), FrameTimeAt(*it, false));
    EXPECT_EQ(EndTime(), FrameTimeAt(*it, true));
    const int64_t bytes = FileSize(IPath(*it));
    EXPECT_EQ(Text("recordedSizeFigure"), std::to_string(bytes / 1048576) + " MB ");
    EXPECT_EQ(EstimateShown(), EngineEstimate("", OutputKind::Drv));
    EXPECT_EQ(State(), WindowState::Choosing);
    // The picked span is the baseline of the range check from now on.
    EXPECT_TRUE(window->selection().estimate_state().base_taken);
    EXPECT_EQ(window->selection().estimate_state().base_start, StartTime());
    EXPECT_EQ(Text("promptLine"), "Please click 'Save as...' ");
    // The whole row is selected.
    EXPECT_EQ(Table()->selectionModel()->selectedIndexes().size(), 5);
}

TEST_F(SelectionTest, DoubleClickBeforeAnyRowOnlyClearsTheChannels) {
    Select(Disk());
    EventPanelClicked();
    window->pickEvent();
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(ChannelBox(n)->isChecked());
    EXPECT_EQ(State(), WindowState::Choosing);
    EXPECT_TRUE(messages.empty());
}

// The pick reads the loaded row; the grid holds no text of its own that a
// user could change.
TEST_F(SelectionTest, EventPickReadsTheRowNotTheGridsText) {
    Select(Disk());
    EventPanelClicked();
    ASSERT_GE(Table()->listRowCount(), 2);
    const ChannelSet want = ChannelsOfCell(Table()->cell(4, 1).toStdString());
    ASSERT_TRUE(want.any());
    const int64_t last = window->selection().last_frame_time();
    const QString name = Table()->cell(0, 1);
    QAbstractItemModel* model = Table()->model();
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(model->index(0, 0), "0000000000.e00"));
    EXPECT_FALSE(model->setData(model->index(0, 4), "N / N / N"));
    EXPECT_EQ(Table()->cell(0, 1), name);
    ChooseRow(1, 0);
    window->pickEvent();
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(ChannelBox(n)->isChecked(), want.has_channel(n)) << n;
    EXPECT_EQ(State(), WindowState::Choosing);
    EXPECT_NE(window->selection().last_frame_time(), last);  // the picked recording's span
    EXPECT_TRUE(messages.empty());
}

TEST(EventGridTest, TimeCellsSplitIntoDateAndTime) {
    EXPECT_EQ(SplitAtLastBlank("2005/3/7 9:5:0"),
              std::make_pair(QString("2005/3/7"), QString("9:5:0")));
    EXPECT_EQ(SplitAtLastBlank("nodate"), std::make_pair(QString(), QString()));
}

}  // namespace
}  // namespace tarvel::testing
