// The printable report every export leaves beside its manifest:
// NAME.report.html, one self-contained page (inline style, pictures as data
// URIs, no script, no outside reference) that prints to A4 from any browser.
// It says what the manifest says, for a reader without tools: the case, the
// source, the selection, a coverage timeline per channel, a contact sheet,
// the timing report, what was left out and why, and every file's SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/formats/jpeg_picture.h"

namespace tarvel {

// What the examiner says of the job; free text, shown as given (escaped).
struct CaseDetails {
    std::string caseName;
    std::string exhibit;
    std::string examiner;
    std::string note;
};

// The seconds each channel's pictures cover, and the pictures of the contact
// sheet: each channel's first picture and, for each recorded event of the
// job, the first picture of one of its channels at or after its time. Costs a
// compare per picture; a JPEG is copied only for a picture the sheet shows.
class ReportWatcher : public ExportWatcher {
  public:
    // At most this many event pictures: a whole disk's events would not print.
    static constexpr size_t kMostEventShots = 48;
    // How long after an event its picture may come.
    static constexpr int32_t kEventShotWithin = 60;

    void addEvents(const std::vector<EventMark>& events, int32_t from, int32_t to);
    void onPicture(const Picture& p) override;

    struct Span {
        int32_t start = 0, end = 0;  // seconds with pictures, both included
    };
    struct Shot {
        int channel = 0;
        int32_t time = 0;
        int32_t eventTime = 0;  // for an event's picture
        bool event = false;
        std::vector<uint8_t> jpeg;
    };
    // Sorted, a gap of more than two seconds between two spans.
    std::array<std::vector<Span>, 16> coverage() const;
    std::vector<Shot> shots() const;
    const std::vector<EventMark>& events() const { return events_; }

  private:
    bool takeJpeg(const Picture& p, std::vector<uint8_t>& out);
    std::array<std::vector<Span>, 16> spans_;
    std::array<Shot, 16> first_{};
    std::vector<EventMark> events_;
    std::set<std::pair<int32_t, std::array<uint8_t, 6>>> known_;  // events_, to add each once
    std::vector<Shot> eventShots_;  // one per entry of events_ (jpeg empty until taken)
    std::vector<size_t>
        pending_;  // events still waiting for their picture, at most kMostEventShots
    JpegHeaderSet headers_{JpegApp0::Jfif};
    std::vector<uint8_t> buf_;
};

// The page, from the manifest's own facts (`manifest`, as it is written but
// for its "report" entry), the case and what the watcher saw (may be null).
std::string reportHtml(const nlohmann::ordered_json& manifest, const CaseDetails& details,
                       const ReportWatcher* seen);

// Text for an HTML page: & < > " ' written as references.
std::string htmlEscaped(const std::string& text);
std::string base64Of(const std::vector<uint8_t>& bytes);

}  // namespace tarvel
