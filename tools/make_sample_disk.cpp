// make-sample-disk: writes a sample recorder disk (s, d and e folders of
// recordings) for trying the tool, for tests and for benchmarks.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "sample_disk/sample_disk.h"
#include "sample_disk/sample_image.h"
#include "tarvel_version.h"

namespace {

using tarvel::sample::DiskOptions;

// Printed as it stands by --help. The ranges and defaults named here are set separately in parse
// and DiskOptions, so a change to either has to be made in both places.
constexpr const char* kUsage =
    R"(Usage: make-sample-disk DIR [OPTIONS]

Writes a sample recorder disk into DIR: the folders s, d and e, each holding
recordings as l/i/x file triples named by their start time. Pictures are real
JPEG scan data (a moving box and the channel number), audio is a 440 Hz tone.
The same options always give the same bytes.

Without options: 2 recordings in s, 1 in d, 1 in e, 20 seconds each, all 16
channels at 2 frames per second, audio, 2 events per recording (about 20 MB).

Layout:
  --recordings S,D,E  recordings in s, d and e (default 2,1,1), at most
                      1000000 in all; they follow one another in time, taken
                      round-robin s, d, e, s, ...
  --seconds N         length of each recording in seconds (default 20)
  --size-mb N         choose the length so the disk holds about N MB
                      (overrides --seconds)
  --fps N             video frames per second per channel, 1..30 (default 2)
  --channels LIST     "all" (default) or channel numbers, e.g. 1,3,12
  --quality N         compression level 0..12 of every frame (the tool knows
                      0..10 only); default: levels 4..10, different per
                      channel, changing every 4 seconds
  --no-audio          no audio blocks (default: five 1600-sample blocks a second)
  --pictures-from S   pictures only from second S of each recording on, its
                      audio from its start (S >= --seconds: audio only)
  --events N          x-file events per recording, 0..90 (default 2)
  --start EPOCH       start of the first recording, seconds since 1970
                      (default 1110164700, 2005/3/7 3:5:0 UTC)
  --gap N             seconds between recordings (default 5)
  --picture WxH       picture size of the payloads (default 720x224; the
                      tool's JPEG header always says 720x224)
  --seed N            varies pictures and events (default 1)
  --kind1-event       add a kind '1' record to every x file

Awkward inputs (all but --missing-x and --junk go into the oldest recording;
"channel 1" means the lowest chosen channel):
  --partial-tail      40 stray bytes end its l file
  --out-of-order      after its last second, one channel 1 video record stamped
                      with its second second (seq 100)
  --repeats           every video record of its third second written twice
  --odd-tags          in its second second: video records tagged 0 and 241 and
                      an audio record tag 0 with dataLength -1
  --quality11         its channel 1 frames of its fourth second at level 11
  --payload-past-end  its last record: a channel 1 video record whose payload
                      runs 1000 bytes past the end of the i file
  --oldest-suffix NN  digits after its kind letter (e.g. 1 gives ".l01"); it
                      then starts on an event whose mask its first frames carry
  --no-trailer        its x file ends without the trailer record
  --missing-x         one more recording in s, after all others, without x file
  --junk              Thumbs.db and desktop.ini in s, d and e, a folder s/sub

Disk image (written after DIR, from DIR's s, d and e only; no root needed):
  --image KIND        also write DIR's s, d and e as a FAT32 volume into the
                      file given by --image-file; KIND is
                        fat  a bare FAT32 file system
                        raw  an MBR-partitioned disk, FAT32 as partition 1
                             (type 0x0c) starting at 1 MiB
                        e01  that disk as an EnCase image (the file's name
                             ends in .E01; further segments .E02, ...)
                      Needs mkfs.fat (dosfstools), mmd and mcopy (mtools), and
                      for e01 ewfacquire (ewf-tools). fat and raw images are the
                      same bytes for the same options; an E01 also stores when
                      it was made.
  --image-file PATH   the image to write (replaced if it exists)
  --two-volumes       raw and e01: an empty FAT32 volume as partition 1, the
                      sample disk's volume as partition 2
  --segment-mb N      e01: segment files of N MiB (default: ewfacquire's 1.4 GiB)

Other:
  --force             write even if DIR/s, DIR/d or DIR/e already hold files
                      (files of the same names are replaced)
  -h, --help          show this text
  --version           show the version and the commit it was built from
)";

// Ends the program with status 2, for a command line that cannot be used; main returns 1 when the
// writing itself fails. Option callbacks call it directly, so a bad value stops the parse at once.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "make-sample-disk: %s\n", msg.c_str());
    std::fprintf(stderr, "Try 'make-sample-disk --help'.\n");
    std::exit(2);
}

// Reads a whole decimal number within lo to hi, both included, or dies naming the option. The end
// check refuses trailing text: "12x" stops at the x. Empty text, a leading "+" or space and a
// number too big for long long are refused as well.
long long parseInt(std::string_view opt, std::string_view text, long long lo, long long hi) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        die(std::string(opt) + ": expected a number from " + std::to_string(lo) + " to " +
            std::to_string(hi) + ", got '" + std::string(text) + "'");
    return v;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept, so "1,,3" gives
// three parts and "" gives one empty part; the callers' count checks and parseInt rely on that to
// refuse them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        // At the last part pos is npos and the length is far too large; substr cuts it to what is
        // left.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

// Any entry counts, a subfolder too; a path that is missing or no folder has none. The error_code
// overloads keep this from throwing, as main calls it outside its try block.
bool folderHasFiles(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec))
        return false;
    return std::filesystem::directory_iterator(p, ec) != std::filesystem::directory_iterator();
}

// What the command line asks for.
struct Request {
    DiskOptions disk;
    std::string dir;
    // 0 when not given, which leaves the length to --seconds.
    long long sizeMb = 0;
    bool force = false;
    // Empty when no image is asked for.
    std::optional<tarvel::sample::ImageKind> image;
    std::string imageFile;
    tarvel::sample::ImageOptions imageOptions;
};

// Every option acts when it is met (trigger_on_parse), left to right, so the
// first bad argument is the one reported and a repeated option's last value
// wins. The help text is ours, word for word. Beside "--opt value" CLI11 also
// takes "--opt=value".
Request parse(int argc, char** argv) {
    // Declared before the app because the callbacks below hold references to it and to its disk
    // options.
    Request r;
    DiskOptions& o = r.disk;
    // The default the help text promises, whatever DiskOptions starts with.
    o.seconds = 20;

    CLI::App app("Writes a sample recorder disk", "make-sample-disk");
    // Takes away CLI11's own help flag, so that -h and --help can be registered below with our
    // text.
    app.set_help_flag();
    // Unknown arguments are collected instead of thrown, and reported after the parse in our own
    // words.
    app.allow_extras();
    // With the override disabled, "--force=1" raises an ArgumentMismatch, which the handler below
    // turns into an unknown option.
    auto flag = [&](const std::string& names, std::function<void()> act) {
        app.add_flag_callback(names, std::move(act))->trigger_on_parse()->disable_flag_override();
    };
    // The inner function copies the name and the action, as it runs during the parse, after this
    // call has returned. The name is passed on so that messages can state the option.
    auto value = [&](const std::string& name,
                     std::function<void(const std::string& opt, const std::string& v)> act) {
        app.add_option_function<std::string>(name,
                                             [name, act](const std::string& v) { act(name, v); })
            ->trigger_on_parse();
    };
    // A value option whose text must be a number from lo to hi; `set` sees only numbers already
    // checked, which is what makes the narrowing casts below hold.
    auto number = [&](const std::string& name, long long lo, long long hi, auto set) {
        value(name, [lo, hi, set](const std::string& opt, const std::string& v) {
            set(parseInt(opt, v, lo, hi));
        });
    };

    // Leaves from inside the parse, so "--bogus --help" still prints the help: unknown arguments
    // are reported only once the parse is over.
    flag("-h,--help", [] {
        std::fputs(kUsage, stdout);
        std::exit(0);
    });
    flag("--version", [] {
        std::printf("make-sample-disk %s (commit %s)\n", tarvel::kVersion, tarvel::kCommit);
        std::exit(0);
    });
    value("--recordings", [&](const std::string& opt, const std::string& v) {
        auto parts = split(v, ',');
        if (parts.size() != 3)
            die("--recordings: expected S,D,E such as 2,1,1");
        for (int f = 0; f < 3; ++f)
            o.recordings[f] = int(parseInt(opt, parts[f], 0, tarvel::sample::kMaxRecordings));
        // Each count passed its own limit, but the sum can still exceed it: 400000,400000,400000
        // comes to 1200000 and is refused. Summed in 64 bits so the addition cannot overflow.
        if (int64_t{o.recordings[0]} + o.recordings[1] + o.recordings[2] >
            tarvel::sample::kMaxRecordings)
            die("--recordings: at most 1000000 recordings in all");
    });
    number("--seconds", 1, 1000000, [&](long long v) { o.seconds = int(v); });
    number("--size-mb", 1, 1 << 20, [&](long long v) { r.sizeMb = v; });
    number("--fps", 1, 30, [&](long long v) { o.fps = int(v); });
    value("--channels", [&](const std::string& opt, const std::string& v) {
        if (v == "all")
            return;
        // Cleared first, so that a list replaces the channels chosen so far and does not add to
        // them. "1,3,12" then sets indexes 0, 2 and 11; a number given twice does no harm.
        o.channels.fill(false);
        for (auto part : split(v, ','))
            o.channels[parseInt(opt, part, 1, 16) - 1] = true;
    });
    number("--quality", 0, 12, [&](long long v) { o.quality = int(v); });
    flag("--no-audio", [&] { o.audio = false; });
    number("--pictures-from", 0, 1000000, [&](long long v) { o.picturesFromSecond = int(v); });
    number("--events", 0, 90, [&](long long v) { o.eventsPerRecording = int(v); });
    // The upper bound is the largest int32_t, so the cast keeps the value; the lower one gives
    // every accepted start ten digits.
    number("--start", 1000000000, 2147483647, [&](long long v) { o.startTime = int32_t(v); });
    number("--gap", 0, 1000000, [&](long long v) { o.gapSeconds = int(v); });
    // Exactly one "x" is allowed: "720x224x1" splits into three parts and is refused.
    value("--picture", [&](const std::string& opt, const std::string& v) {
        auto parts = split(v, 'x');
        if (parts.size() != 2)
            die("--picture: expected WxH such as 720x224");
        o.width = int(parseInt(opt, parts[0], 16, 4096));
        o.height = int(parseInt(opt, parts[1], 16, 4096));
    });
    // The upper bound is the largest uint32_t, so no two accepted seeds become the same one.
    number("--seed", 0, 4294967295LL, [&](long long v) { o.seed = uint32_t(v); });
    flag("--kind1-event", [&] { o.kind1Event = true; });
    flag("--partial-tail", [&] { o.partialTail = true; });
    flag("--out-of-order", [&] { o.outOfOrder = true; });
    flag("--repeats", [&] { o.repeats = true; });
    flag("--odd-tags", [&] { o.oddTags = true; });
    flag("--quality11", [&] { o.quality11 = true; });
    flag("--payload-past-end", [&] { o.payloadPastEnd = true; });
    number("--oldest-suffix", 0, 99, [&](long long v) { o.oldestSuffix = int(v); });
    flag("--no-trailer", [&] { o.noTrailer = true; });
    flag("--missing-x", [&] { o.missingX = true; });
    flag("--junk", [&] { o.junk = true; });
    // The kind is checked here, but whether it fits the other image options is left to main, since
    // they may come in any order.
    value("--image", [&](const std::string&, const std::string& v) {
        r.image = tarvel::sample::parseImageKind(v);
        if (!r.image)
            die("--image: expected fat, raw or e01, got '" + v + "'");
    });
    value("--image-file", [&](const std::string&, const std::string& v) { r.imageFile = v; });
    flag("--two-volumes", [&] { r.imageOptions.twoVolumes = true; });
    // MiB to bytes: 1 becomes 1048576. The cast comes before the shift because the largest value,
    // 2^20 MiB, is 2^40 bytes.
    number("--segment-mb", 1, 1 << 20,
           [&](long long v) { r.imageOptions.segmentBytes = uint64_t(v) << 20; });
    flag("--force", [&] { r.force = true; });
    // Takes the first free argument; a second one ends up among the extras below.
    app.add_option("DIR", r.dir);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // A flag given a value ("--junk=1") is no option of ours; otherwise only
        // an option at the very end can have run out of values.
        const std::string_view what = e.what();
        // Recognised by the wording of CLI11's message, the only thing here that tells the two
        // cases apart. If the library words it differently, the general message below is given
        // instead.
        if (what.ends_with(" was given a disallowed flag override")) {
            // The message starts with the flag's name, so "junk was given ..." makes "--junk=",
            // and the search finds the argument as it was typed, such as "--junk=1".
            const std::string given = "--" + std::string(what.substr(0, what.find(' '))) + "=";
            for (int k = 1; k < argc; ++k)
                if (std::string_view(argv[k]).starts_with(given))
                    die("unknown option " + std::string(argv[k]));
        }
        die(std::string(argv[argc - 1]) + " needs a value");
    } catch (const CLI::ParseError& e) {
        // Shown through die, so that CLI11's other errors end with the same prefix, hint and
        // status 2 as ours.
        die(e.what());
    }
    // Both branches die, so only the first extra is reported: an unknown option if it starts with
    // "-", else a second DIR.
    for (const std::string& extra : app.remaining()) {
        if (!extra.empty() && extra[0] == '-')
            die("unknown option " + extra);
        die("more than one DIR given");
    }
    return r;
}

}  // namespace

// Checks what depends on several options at once, which parse cannot do while options come in any
// order, then writes the disk, lists it and makes the image if asked. Nothing is written before
// all checks have passed. Returns 0 when done and 1 when writing fails; a bad command line exits
// with 2 through die.
int main(int argc, char** argv) {
    Request request = parse(argc, argv);
    DiskOptions& o = request.disk;
    const std::string& dir = request.dir;
    const long long sizeMb = request.sizeMb;
    const bool force = request.force;
    const auto& image = request.image;
    const std::string& imageFile = request.imageFile;
    const auto& imageOptions = request.imageOptions;
    if (dir.empty())
        die("no DIR given");
    // 0 without --size-mb. The largest size, 2^20 MB, gives 2^40 bytes, which is why sizeMb is a
    // long long. Must be set before the seconds and the plan are worked out below.
    o.targetBytes = sizeMb * 1024 * 1024;
    if (image && imageFile.empty())
        die("--image needs --image-file PATH");
    if (!image && !imageFile.empty())
        die("--image-file needs --image fat, raw or e01");
    // 0 segment bytes means the option was not given, as it takes no number below 1.
    if (!image && (imageOptions.twoVolumes || imageOptions.segmentBytes))
        die("--two-volumes and --segment-mb need --image");
    // Comparing the optional itself is fine when it is empty: it then equals no kind.
    if (imageOptions.twoVolumes && image == tarvel::sample::ImageKind::Fat)
        die("--two-volumes needs --image raw or e01");
    if (imageOptions.segmentBytes && image != tarvel::sample::ImageKind::E01)
        die("--segment-mb needs --image e01");
    // Something must stand before the ending: "a.E01" has five characters and passes, ".E01" alone
    // has four and does not.
    if (image == tarvel::sample::ImageKind::E01 &&
        !(imageFile.size() > 4 && (imageFile.ends_with(".E01") || imageFile.ends_with(".e01"))))
        die("--image-file: an E01 image's name ends in .E01");

    // Only s, d and e are looked at; other files in DIR do not stand in the way.
    if (!force)
        for (const char* f : {"s", "d", "e"})
            if (folderHasFiles(std::filesystem::path(dir) / f))
                die(dir + "/" + f + " already holds files; use --force to write anyway");

    try {
        const int seconds = tarvel::sample::plannedSeconds(o);
        // Made from the same options as the disk, for the names to list; the sizes come from
        // makeDisk and are matched to it by position.
        const auto plan = tarvel::sample::planDisk(dir, o);
        // Sizes as written: asking the file system for three million of them
        // would cost a big disk minutes.
        std::vector<uint64_t> sizes;
        tarvel::sample::makeDisk(dir, o, &sizes);
        uint64_t total = 0;
        for (size_t k = 0; k < plan.size(); ++k) {
            const auto& r = plan[k];
            // at() throws if there are fewer sizes than planned recordings; the handler below then
            // reports it and returns 1.
            const uint64_t bytes = sizes.at(k);
            total += bytes;
            // MB means 1048576 bytes here, as with --size-mb: 1572864 bytes print as 1.5 MB.
            std::printf("%s  %d s  %.1f MB%s\n", r.lPath.c_str(), seconds, bytes / 1048576.0,
                        r.hasX ? "" : "  (no x file)");
        }
        std::printf("%zu recordings, %.1f MB\n", plan.size(), total / 1048576.0);
        if (image) {
            // Output to a pipe or file is buffered, so the list is sent out now to stand before
            // anything the image tools print.
            std::fflush(stdout);
            // Reads the files just written under DIR, so it has to follow makeDisk.
            tarvel::sample::writeSampleImage(dir, *image, imageFile, imageOptions);
            std::printf("image %s, %.1f MB\n", imageFile.c_str(),
                        std::filesystem::file_size(imageFile) / 1048576.0);
        }
    } catch (const std::exception& e) {
        // Printed without die's hint at --help, as the command line was in order.
        std::fprintf(stderr, "make-sample-disk: %s\n", e.what());
        return 1;
    }
    return 0;
}
