/*
 * Gathers what the export report shows while the pictures go by, and turns the job's manifest into
 * one HTML page. ReportWatcher is told the events, then sees the pictures, and keeps recorded
 * spans by channel, a first picture for each channel and one for each event, with channel 0
 * meaning none found yet. reportHtml goes through the manifest's JSON from case to files and takes
 * coverage, events and shots from the watcher; without one these are empty. Text values are
 * escaped on their way into the page, and pictures are embedded as base64, so the page needs no
 * other file.
 */
#include "engine/export/report_html.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "engine/export/timing_report.h"
#include "engine/formats/iso_time.h"
#include "engine/formats/outside_text.h"

namespace tarvel {

using json = nlohmann::ordered_json;

// ------------------------------------------------------------ the watcher

void ReportWatcher::addEvents(const std::vector<EventMark>& events, int32_t from, int32_t to) {
    // Both ends of the window count as inside. An event with the same time and masks as one
    // already known is dropped, which matters when the windows of several exported events overlap.
    for (const EventMark& e : events) {
        if (e.time < from || e.time > to)
            continue;
        if (!known_.emplace(e.time, e.masks).second)
            continue;
        events_.push_back(e);
        Shot s;
        s.event = true;
        s.eventTime = e.time;
        // events_ and eventShots_ grow together, so one index serves both; pending_ holds such
        // indexes.
        eventShots_.push_back(std::move(s));
        // Events past the limit stay in events_ and are drawn on the timeline, but are not queued
        // for a picture, which bounds the JPEG data the report holds.
        if (eventShots_.size() <= kMostEventShots)
            pending_.push_back(eventShots_.size() - 1);
    }
}

// Puts a whole JPEG into `out`: either the picture as already completed, or the header for its
// quality level followed by the payload read from the recording. On false, `out` may hold a header
// with part of the payload, so the callers copy the buffer only on true.
bool ReportWatcher::takeJpeg(const Picture& p, std::vector<uint8_t>& out) {
    if (!p.complete.empty()) {
        out.assign(p.complete.begin(), p.complete.end());
        return true;
    }
    // The length is signed and comes from the record, so its range is checked before it is cast to
    // size_t and used to size the buffer.
    const int32_t length = p.payload.length;
    if (!p.payload.inside || !p.payload.file || length < kMinVideoPayload ||
        length > kMaxVideoPayload || p.qualityLevel >= kJpegLevels)
        return false;
    const auto header = headers_.header(p.qualityLevel);
    out.resize(header.size() + static_cast<size_t>(length));
    std::memcpy(out.data(), header.data(), header.size());
    // A short read counts as a failure; a JPEG that is cut off is not shown.
    return p.payload.file->readAt(static_cast<uint64_t>(p.payload.offset),
                                  out.data() + header.size(),
                                  static_cast<size_t>(length)) == static_cast<size_t>(length);
}

namespace {

// Whether the event's masks name the channel; an event that names none
// counts for every channel.
bool eventNames(const EventMark& e, int channel) {
    bool any = false;
    for (size_t m = 0; m < 3; ++m) {
        // Each of the three masks is two bytes, the high one first. Bytes 0x01 0x04 make 0x0104:
        // bit 2 is channel 3 and bit 8 is channel 9. The channel must be 1 to 16 for the shift to
        // fit, which onPicture has checked.
        const uint16_t bits =
            static_cast<uint16_t>(e.masks[2 * m + 1] | (e.masks[2 * m] << 8));  // 1-8 low
        any = any || bits != 0;
        if (bits & (1u << (channel - 1)))
            return true;
    }
    // Reached when no mask holds the channel. If some mask has a bit set, the event belongs to
    // other channels; if all are empty, it belongs to each.
    return !any;
}

}  // namespace

// Takes in one picture: it extends the channel's spans, may become the channel's first picture and
// may serve events that still wait. Pictures outside the window count for none of these.
void ReportWatcher::onPicture(const Picture& p) {
    if (p.channel < 1 || p.channel > 16 || !p.inWindow)
        return;
    auto& spans = spans_[static_cast<size_t>(p.channel - 1)];
    // Pictures come in time order nearly always: the last span grows.
    if (!spans.empty() && p.time >= spans.back().start &&
        p.time <= spans.back().end + kLongGapSeconds)
        spans.back().end = std::max(spans.back().end, p.time);
    else
        spans.push_back({p.time, p.time});

    Shot& first = first_[static_cast<size_t>(p.channel - 1)];
    // takeJpeg comes last in the test so that bytes are read just while the channel has no
    // picture. If it fails, the channel stays at 0 and the next picture is tried.
    if (first.channel == 0 && takeJpeg(p, buf_)) {
        first.channel = p.channel;
        first.time = p.time;
        first.jpeg = buf_;
    }
    // Only the few events still waiting for a picture are looked at.
    for (size_t k = 0; k < pending_.size();) {
        const EventMark& e = events_[pending_[k]];
        Shot& shot = eventShots_[pending_[k]];
        // Once its minute has passed without a picture it is no longer looked for.
        bool done = p.time > e.time + kEventShotWithin;
        // The event gets the first readable picture at or after its own second, from a channel it
        // names. A failed read leaves it waiting for the next picture.
        if (!done && p.time >= e.time && eventNames(e, p.channel) && takeJpeg(p, buf_)) {
            shot.channel = p.channel;
            shot.time = p.time;
            shot.jpeg = buf_;
            done = true;
        }
        // Erasing moves the next entry to position k, so k advances only when nothing was erased.
        if (done)
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(k));
        else
            ++k;
    }
}

// Works on copies, so it can be called while spans_ is still growing. After sorting by start,
// spans that overlap or lie no further apart than kLongGapSeconds are joined; what remains is in
// time order with real gaps between.
std::array<std::vector<ReportWatcher::Span>, 16> ReportWatcher::coverage() const {
    std::array<std::vector<Span>, 16> out;
    for (size_t c = 0; c < 16; ++c) {
        std::vector<Span> s = spans_[c];
        std::sort(s.begin(), s.end(),
                  [](const Span& a, const Span& b) { return a.start < b.start; });
        for (const Span& x : s) {
            if (!out[c].empty() && x.start <= out[c].back().end + kLongGapSeconds)
                out[c].back().end = std::max(out[c].back().end, x.end);
            else
                out[c].push_back(x);
        }
    }
    return out;
}

// The channels' first pictures come first, in channel order, then those of the events in the order
// they were added. Entries without a picture are left out. The JPEG bytes are copied.
std::vector<ReportWatcher::Shot> ReportWatcher::shots() const {
    std::vector<Shot> out;
    for (const Shot& s : first_)
        if (s.channel != 0)
            out.push_back(s);
    for (const Shot& s : eventShots_)
        if (s.channel != 0)
            out.push_back(s);
    return out;
}

// ------------------------------------------------------------ text helpers

namespace {

// The bidirectional control at text[at] (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), or 0. Such a character would reorder what
// the page shows around it, e.g. turn a name round; the page shows its code
// point instead.
char32_t bidiControlAt(const std::string& text, size_t at) {
    // Past the end of the text this gives 0, which matches no lead or continuation byte, so a
    // sequence cut off at the end is not taken for a control.
    const auto b = [&](size_t k) {
        return at + k < text.size() ? static_cast<uint8_t>(text[at + k]) : uint8_t{0};
    };
    if (b(0) == 0xd8 && b(1) == 0x9c)
        return 0x061c;
    if (b(0) != 0xe2)
        return 0;
    // Puts together the code point of a three-byte sequence that starts with 0xE2. E2 80 AE gives
    // 0x2000 | 0 << 6 | 0x2E = U+202E, and E2 81 A6 gives 0x2000 | 1 << 6 | 0x26 = U+2066.
    const char32_t c = 0x2000 | char32_t{static_cast<uint8_t>(b(1) & 0x3f)} << 6 | (b(2) & 0x3f);
    if ((b(1) & 0xc0) != 0x80 || (b(2) & 0xc0) != 0x80)
        return 0;
    const bool bidi =
        c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    return bidi ? c : 0;
}

}  // namespace

// Makes text fit for element content and for quoted attributes. The bidirectional check runs
// before the single characters are handled, since those controls are two or three bytes long and
// the switch looks at one byte.
std::string htmlEscaped(const std::string& given) {
    // Bytes that are not UTF-8 as the manifest writes them.
    const std::string text = recordText(given);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const char32_t bidi = bidiControlAt(text, i)) {
            char mark[24];
            std::snprintf(mark, sizeof mark, "&lt;U+%04X&gt;", static_cast<unsigned>(bidi));
            out += mark;
            // Skips the remaining bytes of the sequence; the loop's own ++i takes the first.
            // U+061C has two bytes in UTF-8, the others have three.
            i += bidi == 0x061c ? 1 : 2;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters would not print; shown as a mark instead.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
    return out;
}

// Standard base64 with padding and no line breaks, as a data URI takes it.
std::string base64Of(const std::vector<uint8_t>& bytes) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. A single byte 0x4D
    // gives digits 19 and 16 and two fillers, "TQ=="; two bytes give three digits and one filler.
    if (i < bytes.size()) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

std::string esc(const std::string& s) {
    return htmlEscaped(s);
}

// The value as plain text, not yet escaped. A missing key and a null both give an empty string; a
// string comes without its JSON quotes, and a number or another value as JSON writes it.
std::string textOf(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

// A manifest time ("YYYY-MM-DDTHH:MM:SSZ") back as seconds.
bool secondsOf(const std::string& text, std::time_t& out) {
    // `out` is written only on success, so callers that set it to 0 beforehand keep that value
    // when the text holds no time.
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return false;
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, where
    // mktime would apply the local zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out = timegm(&tm);
    return true;
}

// The time as the pictures show it: the zone of TZ, named with its offset.
std::string localLine(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
    // The sign is printed by itself and the rest is worked out on the absolute value: -12600 s
    // gives 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, so "UTC-03:30". Dividing the negative
    // number would put a sign on the minutes too.
    const long off = tm.tm_gmtoff;
    char zone[48];
    std::snprintf(zone, sizeof zone, " (UTC%c%02ld:%02ld)", off < 0 ? '-' : '+',
                  (off < 0 ? -off : off) / 3600, (off < 0 ? -off : off) / 60 % 60);
    return std::string(buf) + zone;
}

// Both lines of a time, or "none".
std::string bothTimes(std::time_t t) {
    return "<span class=\"utc\">" + esc(utcTimeLine(t)) + "</span> <span class=\"local\">" +
           esc(localLine(t)) + "</span>";
}

// An empty text, which is what textOf gives for a null time, ends here as "none".
std::string bothTimes(const std::string& manifestTime) {
    std::time_t t = 0;
    if (!secondsOf(manifestTime, t))
        return "none";
    return bothTimes(t);
}

// Cells go in as HTML, since many of them carry markup. Plain text has to go through esc before it
// is passed in.
std::string row(std::initializer_list<std::string> cells) {
    std::string r = "<tr>";
    for (const auto& c : cells)
        r += "<td>" + c + "</td>";
    return r + "</tr>\n";
}

std::string headRow(std::initializer_list<const char*> cells) {
    std::string r = "<tr>";
    for (const char* c : cells)
        r += std::string("<th>") + c + "</th>";
    return r + "</tr>\n";
}

// A source file's SHA-256 cell (a recording's or an image's): its sum, why it
// has none, and whether it changed during the export.
std::string sourceSumCell(const json& f) {
    // The parts do not exclude each other: a file can show a sum and also be marked as changed.
    // The cell is finished HTML, so the callers add it without esc.
    std::string sum = f.contains("sha256")
                          ? "<span class=\"sum\">" + esc(textOf(f, "sha256")) + "</span>"
                          : std::string();
    if (f.contains("error"))
        sum += "<span class=\"bad\">" + esc(textOf(f, "error")) + "</span>";
    if (f.value("changed", false))
        sum += " <span class=\"bad\">changed during the export</span>";
    return sum;
}

// The rule for .utc::after puts the slash between the two times that bothTimes writes. The break
// rules keep a table row, a figure or the timeline on one page in print, and stand twice because
// some engines know only the older page-break names.
const char* kStyle = R"(
body { font-family: "DejaVu Sans", sans-serif; font-size: 10pt; color: #000; margin: 1.5em; }
h1 { font-size: 16pt; margin: 0 0 .3em 0; }
h2 { font-size: 12pt; margin: 1.2em 0 .4em 0; border-bottom: 1px solid #888; }
table { border-collapse: collapse; width: 100%; margin: .3em 0; }
th, td { border: 1px solid #aaa; padding: 2px 4px; text-align: left; vertical-align: top; }
th { background: #eee; }
td.name { word-break: break-all; }
.sum { font-family: "DejaVu Sans Mono", monospace; font-size: 7pt; white-space: nowrap; }
.local { color: #333; }
.utc::after { content: " / "; }
.bad { color: #a00; font-weight: bold; }
.sheet { display: flex; flex-wrap: wrap; gap: 8px; }
figure { margin: 0; width: 232px; break-inside: avoid; page-break-inside: avoid; }
figure img { width: 232px; height: 144px; object-fit: fill; border: 1px solid #888; }
figcaption { font-size: 8pt; }
svg { width: 100%; height: auto; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { margin: 0; font-size: 9pt; }
  h2 { break-after: avoid; page-break-after: avoid; }
  tr, figure, svg { break-inside: avoid; page-break-inside: avoid; }
}
)";

// Draws one bar for each chosen channel: the full width in pink first, the recorded spans over it
// in green, then the events as lines across all rows and the two end times below.
std::string timelineSvg(const std::array<std::vector<ReportWatcher::Span>, 16>& coverage,
                        const std::vector<EventMark>& events, const std::vector<int>& channels,
                        std::time_t from, std::time_t to) {
    for (const auto& c : coverage)
        if (!c.empty()) {
            // The axis grows if a picture lies outside the range asked for. front and back are
            // enough because coverage() returns sorted spans that do not overlap.
            from = std::min<std::time_t>(from, c.front().start);
            to = std::max<std::time_t>(to, c.back().end);
        }
    const double left = 60, width = 620, rowh = 18;
    // Both ends are whole seconds that belong to the range, hence the + 1; the lower bound keeps
    // the divisor above zero if the times are reversed.
    const double span = static_cast<double>(std::max<std::time_t>(to - from + 1, 1));
    // Maps a time to the 620 units right of the labels. For a range of 100 to 199 the span is 100,
    // and pictures from 110 to 119 run from x(110) = 122 to x(120) = 184.
    auto x = [&](double t) { return left + (t - static_cast<double>(from)) * width / span; };
    // The rows start at 4 and take 18 each, so the last text line, 26 below them, sits at 18 * n +
    // 30 and fits into the extra 34.
    const double height = rowh * static_cast<double>(channels.size()) + 34;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<svg viewBox=\"0 0 700 %.0f\" "
                  "role=\"img\" aria-label=\"coverage\">\n",
                  height);
    std::string s = buf;
    double y = 4;
    for (int ch : channels) {
        std::snprintf(
            buf, sizeof buf,
            "<text x=\"4\" y=\"%.1f\" font-size=\"10\">Ch %02d</text>"
            "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"12\" fill=\"#f2d0d0\"/>\n",
            y + 10, ch, left, y, width);
        s += buf;
        for (const auto& sp : coverage[static_cast<size_t>(ch - 1)]) {
            // The last second is drawn in full, hence the + 1. The minimum width of 0.6 keeps a
            // single second visible on a long axis.
            const double x0 = x(sp.start), x1 = x(sp.end + 1.0);
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"12\" "
                          "fill=\"#2a7a2a\"/>\n",
                          x0, y, std::max(x1 - x0, 0.6));
            s += buf;
        }
        y += rowh;
    }
    for (const EventMark& e : events) {
        // The line stands in the middle of the event's second. By now y is below the last bar, so
        // the line crosses all rows.
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%.2f\" y1=\"2\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#c00\" "
                      "stroke-width=\"1.2\"/>\n",
                      x(e.time + 0.5), x(e.time + 0.5), y);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "<text x=\"%.0f\" y=\"%.1f\" font-size=\"9\">", left, y + 12);
    s += buf + esc(utcTimeLine(from)) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%.0f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"end\">", left + width,
                  y + 12);
    s += buf + esc(utcTimeLine(to)) + "</text>\n";
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%.0f\" y=\"%.1f\" font-size=\"9\">green: recorded; pink: no "
                  "picture; red line: event</text>\n",
                  left, y + 26);
    s += buf;
    return s + "</svg>\n";
}

}  // namespace

// Builds the page from the manifest `m`, section by section. A missing section or list reads as an
// empty one, so most parts of the page print even for a job that ended early. `seen` may be null;
// coverage, event lines and contact sheet are then empty.
std::string reportHtml(const json& m, const CaseDetails& details, const ReportWatcher* seen) {
    std::string h;
    h.reserve(1 << 16);
    const json emptyObject = json::object();
    // Returns a reference into the manifest or to emptyObject, which is why emptyObject is a local
    // that outlives the references taken below.
    auto obj = [&](const json& j, const char* key) -> const json& {
        const auto it = j.find(key);
        return it != j.end() && it->is_object() ? *it : emptyObject;
    };
    // Returns a copy, unlike obj, so an empty array can stand in for a list that is missing or has
    // another type.
    auto arr = [&](const json& j, const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_array() ? *it : json::array();
    };
    const json& program = obj(m, "program");
    const json& sel = obj(m, "selection");
    const json& source = obj(m, "source");

    h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    h += "<title>Export report</title>\n<style>";
    h += kStyle;
    h += "</style></head><body>\n";
    h += "<h1>Export report</h1>\n";

    h += "<h2>Case</h2>\n<table>\n";
    h += row({"Case", esc(details.caseName)});
    h += row({"Exhibit", esc(details.exhibit)});
    h += row({"Examiner", esc(details.examiner)});
    h += row({"Note", "<span style=\"white-space:pre-wrap\">" + esc(details.note) + "</span>"});
    h += "</table>\n";

    h += "<h2>Job</h2>\n<table>\n";
    h += row({"Program", esc(textOf(program, "name") + " " + textOf(program, "version"))});
    h += row({"Started", bothTimes(textOf(m, "started"))});
    h += row({"Ended", bothTimes(textOf(m, "ended"))});
    const std::string outcome = textOf(m, "outcome");
    const bool complete = m.value("complete", false);
    // The span for the warning colour is opened and closed on the same condition; both must change
    // together or the markup breaks.
    h += row({"Outcome", (complete ? "" : std::string("<span class=\"bad\">")) + esc(outcome) +
                             (complete ? " (complete)" : " (not complete)</span>")});
    {
        std::time_t now = 0;
        // The zone is named as it is in force when the job started. Each local time also prints
        // its own zone name and offset.
        secondsOf(textOf(m, "started"), now);
        std::tm tm{};
        localtime_r(&now, &tm);
        char zone[64];
        std::strftime(zone, sizeof zone, "%Z", &tm);
        h += row({"Times", std::string("each in UTC, then in the zone the pictures show (") +
                               esc(zone) + ")"});
    }
    h += "</table>\n";

    h += "<h2>Selection</h2>\n<table>\n";
    h += row({"Mode", esc(textOf(sel, "mode"))});
    h += row({"Output kind", esc(textOf(sel, "kind"))});
    h += row({"From", bothTimes(textOf(sel, "from"))});
    h += row({"To", bothTimes(textOf(sel, "to"))});
    std::vector<int> chosen;
    std::string chans;
    for (const auto& c : arr(sel, "channels")) {
        if (!c.is_number_integer())
            continue;
        // These numbers later index the coverage as ch - 1, here and in timelineSvg, so they must
        // be 1 to 16.
        chosen.push_back(c.get<int>());
        chans += (chans.empty() ? "" : ", ") + std::to_string(c.get<int>());
    }
    h += row({"Channels", chans});
    std::string rows;
    // A job of several events lists its rows in eventRows, a job of one has eventRow. The keys are
    // asked for first because operator[] on a const JSON object needs them to exist.
    if (sel.contains("eventRows") && sel["eventRows"].is_array())
        for (const auto& r : sel["eventRows"])
            rows += (rows.empty() ? "" : ", ") + r.dump();
    else if (sel.contains("eventRow") && !sel["eventRow"].is_null())
        rows = sel["eventRow"].dump();
    h += row({"Event row(s)", rows.empty() ? "none" : esc(rows)});
    h += "</table>\n";
    // For a job of several events, the window and channels of each one; the From and To above are
    // then the span over them all.
    if (sel.contains("events") && sel["events"].is_array()) {
        h += "<table>\n" + headRow({"Event row", "From", "To", "Channels"});
        for (const auto& e : sel["events"]) {
            std::string ec;
            for (const auto& c : arr(e, "channels"))
                ec += (ec.empty() ? "" : ", ") + c.dump();
            h += row({esc(textOf(e, "row")), bothTimes(textOf(e, "from")),
                      bothTimes(textOf(e, "to")), esc(ec)});
        }
        h += "</table>\n";
    }

    h += "<h2>Source</h2>\n<table>\n";
    h += row({"Folder", "<span class=\"name\">" + esc(textOf(source, "root")) + "</span>"});
    h += row(
        {"Hashed", source.value("hashed", false) ? "yes (SHA-256 of every recording read)" : "no"});
    h += "</table>\n<table>\n" + headRow({"Recording file", "Bytes", "Modified", "SHA-256"});
    for (const auto& f : arr(source, "files"))
        h += "<tr><td class=\"name\">" + esc(textOf(f, "path")) + "</td><td>" +
             esc(textOf(f, "size")) + "</td><td>" + esc(textOf(f, "modified")) + "</td><td>" +
             sourceSumCell(f) + "</td></tr>\n";
    h += "</table>\n";
    // The image the recordings were read from: each of its files, one written
    // into during the job, and the check of the hashes stored at acquisition.
    if (const auto image = source.find("image"); image != source.end() && image->is_object()) {
        h += "<table>\n" + headRow({"Image file", "Bytes", "SHA-256"});
        for (const auto& f : arr(*image, "files"))
            h += "<tr><td class=\"name\">" + esc(textOf(f, "path")) + "</td><td>" +
                 esc(textOf(f, "size")) + "</td><td>" + sourceSumCell(f) + "</td></tr>\n";
        h += "</table>\n";
        if (const auto acq = image->find("acquisitionHashes");
            acq != image->end() && acq->is_object()) {
            // Three cases: a boolean says the check was made and how it ended, an error alone says
            // why there is no verdict, and with neither the hashes count as not checked. When the
            // check failed, an error takes precedence over the sums that were read.
            const auto verified = acq->find("verified");
            std::string verdict = "not checked";
            if (verified != acq->end() && verified->is_boolean())
                verdict = verified->get<bool>()
                              ? std::string("the media match them")
                              : "<span class=\"bad\">" +
                                    esc(acq->contains("error")
                                            ? "could not be checked: " + textOf(*acq, "error")
                                            : "the media do not match them (MD5 read " +
                                                  textOf(*acq, "mediaMd5") + ", SHA-1 read " +
                                                  textOf(*acq, "mediaSha1") + ")") +
                                    "</span>";
            else if (acq->contains("error"))
                verdict = "<span class=\"bad\">" + esc(textOf(*acq, "error")) + "</span>";
            h += "<table>\n";
            h += row(
                {"Acquisition MD5", "<span class=\"sum\">" + esc(textOf(*acq, "md5")) + "</span>"});
            h += row({"Acquisition SHA-1",
                      "<span class=\"sum\">" + esc(textOf(*acq, "sha1")) + "</span>"});
            h += row({"Acquisition hashes", verdict});
            h += "</table>\n";
        }
    }

    h += "<h2>Coverage</h2>\n";
    // If the selection has no readable time, both ends stay 0, and the timeline starts from there.
    std::time_t from = 0, to = 0;
    secondsOf(textOf(sel, "from"), from);
    secondsOf(textOf(sel, "to"), to);
    const auto coverage =
        seen ? seen->coverage() : std::array<std::vector<ReportWatcher::Span>, 16>{};
    h += timelineSvg(coverage, seen ? seen->events() : std::vector<EventMark>{}, chosen, from, to);
    h += "<table>\n" + headRow({"Channel", "Recorded spans (gaps over 2 s split them)"});
    for (int ch : chosen) {
        const auto& spans = coverage[static_cast<size_t>(ch - 1)];
        std::string list;
        constexpr size_t kShown = 12;
        // Long lists are cut so that a patchy recording does not fill the report: with 15 spans,
        // 12 are shown and "and 3 more" follows. The end of a span is given in UTC alone to keep
        // the line short.
        for (size_t k = 0; k < spans.size() && k < kShown; ++k)
            list += (k ? "<br>" : "") + bothTimes(static_cast<std::time_t>(spans[k].start)) +
                    " &ndash; " + esc(utcTimeLine(spans[k].end));
        if (spans.size() > kShown)
            list += "<br>and " + std::to_string(spans.size() - kShown) + " more";
        h += row({std::to_string(ch), list.empty() ? "no picture" : list});
    }
    h += "</table>\n";

    h += "<h2>Contact sheet</h2>\n<div class=\"sheet\">\n";
    if (seen)
        for (const auto& shot : seen->shots()) {
            char cap[96];
            if (shot.event)
                std::snprintf(cap, sizeof cap, "Channel %d, event at ", shot.channel);
            else
                std::snprintf(cap, sizeof cap, "Channel %d, first picture", shot.channel);
            std::string caption = cap;
            if (shot.event)
                caption += esc(utcTimeLine(shot.eventTime));
            // The picture goes into the page itself as a data URI, so the report can be moved or
            // printed without further files.
            h += "<figure><img alt=\"channel " + std::to_string(shot.channel) +
                 "\" src=\"data:image/jpeg;base64," + base64Of(shot.jpeg) + "\"><figcaption>" +
                 caption + "<br>" + bothTimes(static_cast<std::time_t>(shot.time)) +
                 "</figcaption></figure>\n";
        }
    h += "</div>\n";

    h += "<h2>Timing report</h2>\n<table>\n" +
         headRow({"Ch", "Pictures", "First", "Last", "Per second (least/mean/most)", "Repeated",
                  "Backwards", "Gaps over 2 s"});
    for (const auto& c : arr(m, "channels")) {
        const json& t = obj(c, "timing");
        const json& pps = obj(t, "picturesPerSecond");
        char rate[96];
        // Missing rates print as 0, so a channel without timing still gets its row.
        std::snprintf(rate, sizeof rate, "%lld / %.2f / %lld",
                      static_cast<long long>(pps.value("least", 0LL)), pps.value("mean", 0.0),
                      static_cast<long long>(pps.value("most", 0LL)));
        std::string gaps;
        const json g = arr(t, "gaps");
        constexpr size_t kShown = 20;
        for (size_t k = 0; k < g.size() && k < kShown; ++k)
            gaps += (k ? "<br>" : "") + bothTimes(textOf(g[k], "start")) + " &ndash; " +
                    bothTimes(textOf(g[k], "end"));
        if (g.size() > kShown)
            gaps += "<br>and " + std::to_string(g.size() - kShown) + " more";
        // The entry must hold both "first" and "last", as operator[] is used here without asking
        // for them; a null in either shows as "none".
        h += row({esc(textOf(c, "channel")), esc(textOf(c, "pictures")),
                  c["first"].is_null() ? "none" : bothTimes(textOf(c, "first")),
                  c["last"].is_null() ? "none" : bothTimes(textOf(c, "last")), rate,
                  esc(textOf(t, "repeated")), esc(textOf(t, "backwards")),
                  g.empty() ? "none" : gaps});
    }
    h += "</table>\n";
    // A still's distance from the time asked.
    bool anyStill = false;
    // The section on stills is written only if at least one channel has this value, so that other
    // exports do not show an empty table.
    for (const auto& c : arr(m, "channels"))
        anyStill = anyStill || c.contains("secondsAfterAsked");
    if (anyStill) {
        h += "<h2>Stills and the time asked</h2>\n<table>\n" +
             headRow({"Ch", "Asked", "Recorded", "Seconds after the time asked"});
        for (const auto& c : arr(m, "channels"))
            if (c.contains("secondsAfterAsked"))
                h += row({esc(textOf(c, "channel")), bothTimes(textOf(sel, "from")),
                          bothTimes(textOf(c, "first")), esc(textOf(c, "secondsAfterAsked"))});
        h += "</table>\n";
    }

    h +=
        "<h2>Left out</h2>\n<table>\n" + headRow({"Ch", "Unreadable", "Invalid", "Repeated (.drv)",
                                                  "Out of order (.drv)", "Past 1,000 in a second"});
    for (const auto& c : arr(m, "channels")) {
        const json& l = obj(c, "leftOut");
        h += row({esc(textOf(c, "channel")), esc(textOf(l, "unreadable")),
                  esc(textOf(l, "invalid")), esc(textOf(l, "repeated")),
                  esc(textOf(l, "outOfOrder")), esc(textOf(l, "crowdedSecond"))});
    }
    h += "</table>\n<table>\n";
    const json& left = obj(m, "leftOut");
    // Pairs each manifest key with the words the page shows, in page order. A count of 0 prints as
    // 0, while a missing or null entry prints as "none".
    static const std::pair<const char*, const char*> kLeft[] = {
        {"unreadableRecords", "Records that could not be read"},
        {"damagedRecords", "Damaged records skipped"},
        {"recordsAfterRun", "Records in the range after a break in the recording"},
        {"recordingsNotOpened", "Recordings that could not be opened"},
        {"recordingsNotOpenedError", "Why (first error)"},
        {"recordsCutOff", "Records cut off (an l file became shorter)"},
        {"audioInvalid", "Audio blocks of impossible length"},
        {"picturesDamaged", "Pictures that do not decode whole (their views show a card)"},
        {"listIncomplete", "The list left something of the disk out"},
    };
    for (const auto& [key, words] : kLeft)
        h += row(
            {words, left.contains(key) && !left[key].is_null() ? esc(textOf(left, key)) : "none"});
    for (const auto& line : arr(left, "recordingsNotListed"))
        h += row({"Not listed", esc(line.is_string() ? line.get<std::string>() : line.dump())});
    h += "</table>\n";

    h += "<h2>Files</h2>\n<table>\n" + headRow({"File", "Ch", "Bytes", "SHA-256"});
    for (const auto& f : arr(m, "files"))
        h += "<tr><td class=\"name\">" + esc(textOf(f, "path")) + "</td><td>" +
             esc(textOf(f, "channel")) + "</td><td>" + esc(textOf(f, "size")) +
             "</td><td class=\"sum\">" + esc(textOf(f, "sha256")) + "</td></tr>\n";
    // Files that were due but not written follow in the same table. The manifest has one reason
    // for all of them, so each row repeats it, or says "lost" if there is none.
    for (const auto& f : arr(m, "filesLost"))
        h += "<tr><td class=\"name\"><span class=\"bad\">" + esc(textOf(f, "path")) +
             "</span></td><td>" + esc(textOf(f, "channel")) +
             "</td><td colspan=\"2\"><span class=\"bad\">not written: " +
             esc(m.contains("filesLostError") && !m["filesLostError"].is_null()
                     ? textOf(m, "filesLostError")
                     : std::string("lost")) +
             "</span></td></tr>\n";
    h += "</table>\n<p>Check them with <code>sha256sum -c</code> and the sums file beside this "
         "report, or <code>tarvel-export --verify</code> and the manifest.</p>\n";
    h += "</body></html>\n";
    return h;
}

}  // namespace tarvel
