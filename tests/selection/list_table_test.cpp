// The list as data: the typed rows of a loaded session, and their CSV and
// JSON read back by readers that are not ours (Python's csv and json modules).
#include "engine/selection/list_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/formats/iso_time.h"
#include "engine/formats/recording_names.h"
#include "engine/selection/session.h"
#include "sample_disk/sample_disk.h"
#include "support/disk_fixture.h"
#include "support/shared_disks.h"
#include "support/subprocess.h"

namespace tarvel {
namespace {

using testing::TempDir;

// The caller gets just the output text. A script that fails is noticed because the expected lines
// are missing from it or do not parse.
std::string runCommand(const std::string& cmd) {
    return test_support::runShell(cmd).out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// script or a reader opens it. Opening it this way also empties an earlier file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A shell word for `text` (single quotes; a quote inside ends and reopens them).
std::string shellWord(const std::string& text) {
    // For example, a'b becomes 'a'\''b', which the shell joins into one word again. Line breaks,
    // commas and double quotes need nothing more inside single quotes.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Spaces at either end are quoted as well as commas, quotes and line ends, while inner spaces, as
// in a channel list, stay plain. A lone quote becomes four characters: it is doubled, then
// enclosed.
TEST(ListCsvField, QuotesWhatRfc4180Needs) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"1 3 12", "1 3 12"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvField(c.text), c.field) << c.text;
}

TEST(ListEventRow, MasksBecomeKindsAndChannels) {
    EventRow row;
    row.fileName = "1110164708.l00";
    row.path = "/disk/d/1110164708.l00";
    row.startDigits = "1110164708";
    row.startTime = 1110164708;
    row.eventDigits = "11101647x9";  // not a time: no value
    // A: channels 1, 3 and 9; M: none; V: channel 16.
    row.masks = {0x01, 0x05, 0x00, 0x00, 0x80, 0x00};
    // The row number is handed in by the caller and comes back unchanged.
    const EventListRow e = eventListRowOf(row, 7);
    EXPECT_EQ(e.number, 7u);
    EXPECT_EQ(e.start, 1110164708);
    // One character that is not a digit is enough to leave the time without a value, and its CSV
    // cell is then empty.
    EXPECT_FALSE(e.event.has_value());
    // Each kind has two mask bytes, the upper channels first: 0x01 in the first byte is channel 9,
    // and 0x05 in the second, bits 0 and 2, is channels 1 and 3. In the same way 0x80 in the first
    // byte of V is channel 16.
    EXPECT_EQ(e.maskChannels[0], (std::vector<int>{1, 3, 9}));
    EXPECT_TRUE(e.maskChannels[1].empty());
    EXPECT_EQ(e.maskChannels[2], (std::vector<int>{16}));
    // The row's own channels are the three lists joined in ascending order.
    EXPECT_EQ(e.channels, (std::vector<int>{1, 3, 9, 16}));

    ListTable table;
    table.events.push_back(e);
    // The search text has a line end on both sides, so it must match a whole row. Five commas lie
    // between the start time and the kinds, because the end, event, index size and data size cells
    // are empty. M has no channels, so it is absent from "A V" and its own cell is empty.
    const std::string csv = listCsv(table);
    EXPECT_NE(csv.find("\r\nevent,7,1110164708.l00,/disk/d/1110164708.l00,2005-03-07T03:05:08Z,,,"
                       ",,A V,1 3 9 16,1 3 9,,16,,\r\n"),
              std::string::npos)
        << csv;
}

// A disk whose root folder's name holds every character CSV must quote: the
// paths of every row carry it.
class ListTableTest : public ::testing::Test {
  protected:
    // s: 2, d: 1, e: 2 recordings of 3 s, root "a,b \"c\"\nd\r".
    static void SetUpTestSuite() {
        // The slash is added so that root_ can be compared as a prefix with the recordings' full
        // paths.
        root_ = test_support::sharedDisk(test_support::SharedDisk::SelectionList).root + "/";
    }

    // The catalogue has to run before load, which lists from the index files in the work folder.
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    ListTable loaded(RecordingMode mode) {
        SelectionSession s;
        s.setSource(root_, work_.dir("work"));
        EXPECT_EQ(s.catalogue().source.status, SourceStatus::Ok);
        EXPECT_TRUE(s.load(mode).listed);
        return buildListTable(s);
    }

    static inline std::string root_;
    // GoogleTest builds a new fixture object for each test, so each test gets its own folder,
    // while root_ is shared by the suite.
    TempDir work_;
};

// Python prints each CSV row as a JSON array, one a line, then the JSON
// list's rows in the same column order, so both texts are judged by readers
// that share nothing with the writers.
constexpr const char* kReadBack = R"PY(
import csv, json, sys
cols = ["type", "number", "file_name", "path", "start", "end", "event", "index_bytes",
        "data_bytes", "kinds", "channels", "a_channels", "m_channels", "v_channels", "reason",
        "reason_text"]
with open(sys.argv[1], newline="", encoding="utf-8", errors="surrogateescape") as f:
    rows = list(csv.reader(f, strict=True))
assert rows[0] == cols, rows[0]
print(json.dumps(rows[1:]))
with open(sys.argv[2], encoding="utf-8") as f:
    j = json.load(f)
assert j["format"] == "tarvel-export-list" and j["version"] == 1
def cell(v):
    if v is None:
        return ""
    if isinstance(v, list):
        return " ".join(str(x) for x in v)
    return str(v)
out = []
for kind, key in (("recording", "recordings"), ("event", "events"), ("left_out", "left_out")):
    for r in j[key]:
        out.append([kind] + [cell(r.get(c)) for c in cols[1:]])
print(json.dumps(out))
)PY";

// Both modes use the same work folder and file names, so the second round catalogues again and
// saves over the first round's lists.
TEST_F(ListTableTest, CsvAndJsonReadBackAsTheTypedRows) {
    for (RecordingMode mode : {RecordingMode::Normal, RecordingMode::Event}) {
        SCOPED_TRACE(mode == RecordingMode::Event ? "event" : "normal");
        const ListTable table = loaded(mode);
        ASSERT_FALSE(table.recordings.empty());
        if (mode == RecordingMode::Event) {
            ASSERT_FALSE(table.events.empty());
        }

        const std::string csvPath = work_.path() + "/list.csv";
        const std::string jsonPath = work_.path() + "/list.json";
        std::string error;
        ASSERT_TRUE(saveList(table, ListFormat::Csv, csvPath, error)) << error;
        ASSERT_TRUE(saveList(table, ListFormat::Json, jsonPath, error)) << error;
        const std::string script = work_.path() + "/read_back.py";
        writeFile(script, kReadBack);
        // The script prints the CSV rows on the first line and the JSON rows on the second. It
        // checks the CSV header and the JSON format and version itself, and turns a missing or
        // null JSON value into an empty cell, so the two arrays can be compared with the same
        // strings.
        const std::string out = runCommand("python3 " + shellWord(script) + " " +
                                           shellWord(csvPath) + " " + shellWord(jsonPath));
        // The first newline is the border between the two arrays. The newline in the root folder's
        // name cannot be mistaken for it, since JSON writes it inside a string as an escape.
        const size_t split = out.find('\n');
        ASSERT_NE(split, std::string::npos) << out;
        // With exceptions turned off, text that does not parse gives a discarded value. The
        // is_array checks below then fail and print the output.
        const auto csvRows = nlohmann::json::parse(out.substr(0, split), nullptr, false);
        const auto jsonRows = nlohmann::json::parse(out.substr(split + 1), nullptr, false);
        ASSERT_TRUE(csvRows.is_array()) << out;
        ASSERT_TRUE(jsonRows.is_array()) << out;
        // The script has already dropped the header row. The count also shows that this disk gives
        // no left-out rows.
        ASSERT_EQ(csvRows.size(), table.recordings.size() + table.events.size());

        // What the rows must hold, from the typed table and the files themselves.
        std::vector<std::vector<std::string>> want;
        // The sizes are read from the files with stat, so the expected row does not repeat the
        // table's own figures.
        for (const RecordingListRow& r : table.recordings) {
            EXPECT_EQ(r.path.rfind(root_, 0), 0u) << r.path;
            struct stat l {
            }, i{};
            std::string iPath = r.path;
            // The kind letter is the third character from the end: "1110164708.l00" becomes
            // "1110164708.i00".
            iPath[iPath.size() - 3] = 'i';
            ASSERT_EQ(::stat(r.path.c_str(), &l), 0);
            ASSERT_EQ(::stat(iPath.c_str(), &i), 0);
            // Both times must be present before they are dereferenced for the wanted row.
            ASSERT_TRUE(r.start && r.end);
            // The size of the l file goes into the index_bytes column and that of the i file into
            // data_bytes. The event time and the cells after the sizes stay empty for a recording.
            want.push_back({"recording", std::to_string(r.number), r.fileName, r.path,
                            isoTimeText(*r.start), isoTimeText(*r.end), "",
                            std::to_string(l.st_size), std::to_string(i.st_size), "", "", "", "",
                            "", "", ""});
        }
        for (const EventListRow& e : table.events) {
            ASSERT_TRUE(e.start && e.event);
            // Joins with single spaces, as the script's cell function does for a JSON list. An
            // empty list gives an empty cell.
            auto list = [](const std::vector<int>& v) {
                std::string s;
                for (int c : v)
                    s += (s.empty() ? "" : " ") + std::to_string(c);
                return s;
            };
            std::string kinds;
            // A kind's letter appears when its channel list is not empty; positions 0, 1 and 2
            // stand for A, M and V.
            for (size_t m = 0; m < 3; ++m) {
                if (!e.maskChannels[m].empty())
                    kinds += std::string(kinds.empty() ? "" : " ") + "AMV"[m];
            }
            want.push_back({"event", std::to_string(e.number), e.fileName, e.path,
                            isoTimeText(*e.start), "", isoTimeText(*e.event), "", "", kinds,
                            list(e.channels), list(e.maskChannels[0]), list(e.maskChannels[1]),
                            list(e.maskChannels[2]), "", ""});
        }
        // Recordings come first and events after them, in both files, so one index serves all
        // three lists.
        ASSERT_EQ(want.size(), csvRows.size());
        for (size_t r = 0; r < want.size(); ++r) {
            EXPECT_EQ(csvRows[r].get<std::vector<std::string>>(), want[r]) << "CSV row " << r;
            EXPECT_EQ(jsonRows[r].get<std::vector<std::string>>(), want[r]) << "JSON row " << r;
        }
        // Numbers run 1.. in list order, as --event takes them.
        for (size_t r = 0; r < table.events.size(); ++r)
            EXPECT_EQ(table.events[r].number, r + 1);
    }
}

// What the scan found in part: rows of their own after the others, which the
// same readers read, with the reason as a word and in words and the sizes of
// the files that are there.
TEST(ListTableLeftOut, RecordingsFoundInPartHaveRowsWithTheirReason) {
    TempDir tmp;
    const std::string root = testing::makeRoot(tmp);
    testing::makeRecording(root, 's', 1110164700);
    // makeRecording returns the path of the l file, so both names point at l files even though noL
    // loses that very file below.
    const std::string noI = testing::makeRecording(root, 's', 1110164800);
    const std::string noL = testing::makeRecording(root, 's', 1110164900);
    // The sizes have to be taken before the files are removed, and the files removed before the
    // catalogue runs, so that the scan meets two halves of recordings.
    const uint64_t lBytes = std::filesystem::file_size(noI);
    const uint64_t iBytes = std::filesystem::file_size(withKind(noL, 'i'));
    std::filesystem::remove(withKind(noI, 'i'));
    std::filesystem::remove(noL);
    SelectionSession s;
    s.setSource(root, tmp.dir("work"));
    s.catalogue();
    ASSERT_TRUE(s.load(RecordingMode::Normal).listed);
    const ListTable table = buildListTable(s);
    // The one complete recording is listed, and the two halves appear among the left-out rows
    // instead of beside it.
    ASSERT_EQ(table.recordings.size(), 1u);
    ASSERT_EQ(table.leftOut.size(), 2u);
    // Left-out rows are numbered from 1 on their own. The path names the l file even when that
    // file is gone, the start matches the number in the file name, and the end is empty. The size
    // of the file still there stands in its own column: index_bytes for a missing i file,
    // data_bytes for a missing l file.
    const std::vector<std::vector<std::string>> want = {
        {"left_out", "1", "1110164800.l00", noI, "2005-03-07T03:06:40Z", "", "",
         std::to_string(lBytes), "", "", "", "", "", "", "i-file-missing", "the i file is missing"},
        {"left_out", "2", "1110164900.l00", noL, "2005-03-07T03:08:20Z", "", "", "",
         std::to_string(iBytes), "", "", "", "", "", "l-file-missing", "the l file is missing"},
    };
    const std::string csvPath = tmp.path() + "/list.csv";
    const std::string jsonPath = tmp.path() + "/list.json";
    const std::string script = tmp.path() + "/read_back.py";
    std::string error;
    ASSERT_TRUE(saveList(table, ListFormat::Csv, csvPath, error)) << error;
    ASSERT_TRUE(saveList(table, ListFormat::Json, jsonPath, error)) << error;
    writeFile(script, kReadBack);
    const std::string out = runCommand("python3 " + shellWord(script) + " " + shellWord(csvPath) +
                                       " " + shellWord(jsonPath));
    const size_t split = out.find('\n');
    ASSERT_NE(split, std::string::npos) << out;
    // The same checks run on the CSV line and the JSON line. Row 0 is the complete recording, so
    // the left-out rows are 1 and 2.
    for (const std::string& text : {out.substr(0, split), out.substr(split + 1)}) {
        const auto rows = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(rows.is_array() && rows.size() == 3u) << out;
        EXPECT_EQ(rows[1].get<std::vector<std::string>>(), want[0]);
        EXPECT_EQ(rows[2].get<std::vector<std::string>>(), want[1]);
    }
}

TEST_F(ListTableTest, SaveListReplacesAnEarlierFileWhole) {
    const ListTable table = loaded(RecordingMode::Event);
    const std::string path = work_.path() + "/list.csv";
    // The old file is made long so that a shorter list written over it without cutting it would
    // leave some of the x characters at its end.
    writeFile(path, std::string(100000, 'x'));
    std::string error;
    ASSERT_TRUE(saveList(table, ListFormat::Csv, path, error)) << error;
    // Binary mode keeps the CSV's \r\n line ends as they are, so the bytes can be compared with
    // listCsv.
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, listCsv(table));
    // Nothing is left beside it.
    size_t files = 0;
    // Counting names that begin with "list.csv" also catches a leftover that has a suffix after
    // the name. Each match adds 1, and the saved list itself is the one expected.
    for (const auto& e : std::filesystem::directory_iterator(work_.path()))
        files += e.path().filename().string().rfind("list.csv", 0) == 0;
    EXPECT_EQ(files, 1u);
    // A folder that does not exist: a failure in words, no file.
    EXPECT_FALSE(saveList(table, ListFormat::Json, work_.path() + "/no/list.json", error));
    // The message must name the path that failed.
    EXPECT_NE(error.find("no/list.json"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarvel
