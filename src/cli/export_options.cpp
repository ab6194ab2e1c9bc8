// tarvel-export's command line, read by CLI11.
#include "cli/export_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "engine/export/output_plan.h"
#include "engine/io/source_volume.h"
#include "engine/render/shown_time.h"
#include "engine/selection/messages.h"
#include "engine/selection/session.h"
#include "engine/selection/time_text.h"
#include "tarvel_version.h"

namespace tarvel::cli {
namespace {

// Turns the command line into an Options or into an exit status that ends the run. Reading comes
// first: readArguments applies each option to the shared Options as it is met and gathers the
// operands. Only then does judge test what was asked for together, because a later option can
// still replace an earlier value. A bad argument met while reading leaves CLI11's callbacks by
// throwing Stop, which parseArgs turns back into a status, while judge simply returns one. An
// empty result means the run may go on.
constexpr const char* kUsage =
    "Usage: tarvel-export SOURCE OUTPUT [--format drv|avi|mkv|mp4] [--from \"Y/M/D H:M:S\"]\n"
    "                     [--to \"Y/M/D H:M:S\"] [--channels all|1,3,12]\n"
    "                     [--mode normal|event] [--event N | --events all|3,7,12]\n"
    "                     [--overwrite] [--hash-sources] [--no-space-check] [--volume N]\n"
    "                     [--tz ZONE] [--case TEXT] [--exhibit TEXT] [--examiner TEXT]\n"
    "                     [--note TEXT] [--]\n"
    "       tarvel-export SOURCE --still \"Y/M/D H:M:S\" OUTPUT [--channels all|1,3,12]\n"
    "                     [--mode normal|event] [--overwrite] [--hash-sources]\n"
    "                     [--tz ZONE]\n"
    "       tarvel-export SOURCE --list [--mode normal|event] [--as csv|json] [--volume N]\n"
    "       tarvel-export --verify NAME.manifest.json\n"
    "       tarvel-export --help | --version\n"
    "\n"
    "SOURCE   a recorder disk's root folder (holding s, d and e) or one of its\n"
    "         one-letter folders (s: normal mode, d or e: event mode); or a disk\n"
    "         image (raw .dd/.img, split .001, .E01, .aff, .vhd, .vmdk) or a block\n"
    "         device (/dev/sdb) holding such a disk, read without mounting it.\n"
    "OUTPUT   the output name as typed into the save dialog: NAME.drv or NAME for\n"
    "         one .drv container (parts NAME(1).drv, ...), NAME.avi or NAME for\n"
    "         one NAME_NN.avi per channel (parts NAME_NN(1).avi, ...), NAME.mkv or\n"
    "         NAME for one NAME_NN.mkv per channel (never split), NAME.mp4 or\n"
    "         NAME for one NAME_NN.mp4 per channel (H.264 and AAC, the\n"
    "         recorder's time burned into every picture; never split).\n"
    "--format drv, avi, mkv or mp4; default avi when OUTPUT ends in \".avi\",\n"
    "         mkv when it ends in \".mkv\", mp4 when it ends in \".mp4\", else drv.\n"
    "--tz     the time zone the pictures, subtitles and chapters show the\n"
    "         recorder's time in, an IANA name (Asia/Singapore, UTC); default\n"
    "         TZ (refused when the zone database does not know it), else the\n"
    "         system's zone. Every shown time names its offset\n"
    "         (\"2005/03/07 03:05:20 UTC+08:00\").\n"
    "--from, --to  the time range, inclusive, as date and time in UTC\n"
    "         (\"2005/3/7 3:5:0\"); default the span of the listed recordings.\n"
    "--channels all (default) or channel numbers 1..16 separated by commas.\n"
    "--mode   normal (the s and e recordings) or event (the d and e recordings\n"
    "         and their events); default from SOURCE, else normal.\n"
    "--event N  export event row N of --list (event mode): its recordings and\n"
    "         channels.\n"
    "--events all or rows of --list (event mode), separated by commas: each\n"
    "         event exported as --event R would, into NAME_evR (NAME_evR_NN.mkv\n"
    "         ...), with one manifest and report for the job under OUTPUT.\n"
    "--case, --exhibit, --examiner, --note  what the report and the manifest\n"
    "         say of the job, as given.\n"
    "--list   print the listed recordings with their spans and the event rows;\n"
    "         for an image, first its volumes (on the standard error with --as).\n"
    "--volume N  the volume of an image SOURCE to read (as --list numbers them);\n"
    "         default the first that holds s, d and e.\n"
    "--as     csv or json: the list as data for other tools (columns in\n"
    "         docs/lists.md): type, number, file_name, path, start, end, event,\n"
    "         index_bytes, data_bytes, kinds, channels, a_channels, m_channels,\n"
    "         v_channels; times in ISO 8601 UTC, CSV as RFC 4180 writes it.\n"
    "--still  write each channel's first picture at or after that time (UTC)\n"
    "         as OUTPUT_NN.jpg (OUTPUT without its \".jpg\"), a complete JPEG\n"
    "         picture with the recorded bytes untouched and its time and channel\n"
    "         in EXIF, and OUTPUT_NN.png, the 720x448 view with the time burned in.\n"
    "--overwrite  replace files of OUTPUT's name that exist (an earlier export:\n"
    "         its first files, parts and leftover temporary files all go);\n"
    "         without it the export refuses to start when any exists.\n"
    "--hash-sources  also put the SHA-256 of every recording file read in the\n"
    "         manifest, to show later that the source was not changed.\n"
    "--no-space-check  start even when the output folder's file system has\n"
    "         less free space than the export may write.\n"
    "--verify hash again every file a manifest lists, and its report, and print\n"
    "         each as OK, CHANGED, MISSING or NOT A FILE (a FIFO, device, link\n"
    "         or folder).\n"
    "--       ends the options (for an OUTPUT that begins with \"-\").\n"
    "\n"
    "Every export leaves NAME.drv.manifest.json (or NAME.avi..., NAME.mkv...)\n"
    "beside its files: what was exported from where, what was left out and why,\n"
    "a timing report, the size and SHA-256 of every complete file;\n"
    "NAME.drv.sha256 (or NAME.avi.sha256, NAME.mkv.sha256) for sha256sum -c;\n"
    "and NAME.drv.report.html, the same as a page that prints to A4.\n"
    "A cancelled or failed export leaves them too, listing only complete files.\n"
    "\n"
    "Outputs are written under temporary names (NAME.drv.tarvel-tmp-XXXXXX) and\n"
    "get their names when complete; an output is never written on the source\n"
    "disk, which is only read.\n"
    "\n"
    "Exit status: 0 done, 1 the export failed, was cancelled, found nothing to\n"
    "write or was refused (its files exist, would land on the source disk, or\n"
    "may not fit in the free space: the needed and free sizes are told),\n"
    "2 usage error, 3 done but some frames or recordings could not be read\n"
    "(the files hold everything else). --verify: 0 every file matches a done\n"
    "export, 3 they match an export done with warnings, 1 a file does not match,\n"
    "the manifest cannot be read, lists no file or records a failed or cancelled\n"
    "export. Ctrl-C, SIGTERM and SIGHUP cancel (unless ignored at start, as by\n"
    "nohup): files written so far are complete.\n";

// Ends the reading of the arguments with this exit status, its words said.
struct Stop {
    // One of the kExit values: kExitOk after the help or the version, kExitUsage after a refusal.
    int status;
};

// Leaves from any depth, also from inside a CLI11 callback. The usage text is printed while the
// Stop is being built, so whoever catches it has only the status to pass on.
[[noreturn]] void refuse(const std::string& why) {
    throw Stop{usageError(why)};
}

// A lone "-" is too short to count and so stays an operand, while "-5" counts as an option.
bool isOption(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// Gives no value for text it can't use. "1,3,12" sets three channels and "03" is read as 3. A
// number given twice is not refused, unlike in parseEventRows.
std::optional<ChannelSet> parseChannels(std::string_view text) {
    ChannelSet ch;
    if (text == "all")
        return ChannelSet::all();
    size_t at = 0;
    // The test is <= so that an empty last item is still looked at: in "1,3," the second comma
    // moves at to 4, the text's size, and the empty item found there refuses the list. Empty text
    // is refused the same way.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string_view item =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        // Two digits at most keep n below 100, so the sum below can't overflow however long the
        // argument is.
        if (item.empty() || item.size() > 2)
            return std::nullopt;
        int n = 0;
        for (char c : item) {
            if (c < '0' || c > '9')
                return std::nullopt;
            // "12" gives 1, then 1 * 10 + 2 = 12.
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 16)
            return std::nullopt;
        ch.setChannel(n);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return ch;
}

// "all" (empty) or row numbers, each once.
std::optional<std::vector<size_t>> parseEventRows(std::string_view text) {
    // Keeps the order in which the rows were typed. A list of numbers yields at least one row, so
    // an empty vector can stand for "all" without being mistaken for a list.
    std::vector<size_t> rows;
    if (text == "all")
        return rows;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string_view item =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        // Nine digits fit an unsigned long of any width, and with digits alone std::stoul can't
        // throw. A comma at the end leaves an empty item, which is refused here.
        if (item.empty() || item.size() > 9 ||
            item.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const size_t n = std::stoul(std::string(item));
        // Compares the numbers and not their text, so "3,03" is refused as a repeat. The upper
        // limit can't be tested yet, since the number of rows is known only once the source has
        // been read.
        if (n < 1 || std::find(rows.begin(), rows.end(), n) != rows.end())
            return std::nullopt;
        rows.push_back(n);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return rows;
}

// Reads the options and collects the operands (SOURCE, OUTPUT). Every option
// acts when it is met, left to right, so the first bad argument is the one
// reported and a repeated option's last value counts. Beside "--opt value"
// CLI11 also takes "--opt=value". A value is the next argument whatever it
// looks like ("--note -x"), as it always was.
void readArguments(int argc, char** argv, Options& o, std::vector<std::string>& operands) {
    CLI::App app("Exports recorder video", "tarvel-export");
    app.set_help_flag();  // the help text is ours
    app.allow_extras();   // operands and unknown options, in their order

    // What CLI11 kept aside so far, in order: operands, and arguments that
    // look like options ("--bogus", "-x", but also "-5") and are none of ours,
    // the first of which is reported before anything that comes after it.
    // "-h" is no CLI11 option, which would read "-hx" as "-h -x": met here
    // as a whole word, it asks for the help.
    auto earlier = [&] {
        // CLI11 adds to this list as it parses, so a call from an option's callback sees just what
        // stood before that option. Operands in the list are passed over.
        for (const std::string& a : app.remaining()) {
            if (a == "-h") {
                std::fputs(kUsage, stdout);
                throw Stop{kExitOk};
            }
            if (isOption(a))
                refuse("unknown option " + a);
        }
    };
    // The look ahead below uses these names to recognise a flag written with a value, such as
    // "--list=yes".
    std::set<std::string> flags;
    // Each option that takes a value, and what is said when it has none.
    std::map<std::string, std::string> needs;
    // Registers an option without a value. The callback keeps copies of earlier and act, because
    // act is a parameter that is gone by the time app.parse runs the callback.
    auto flag = [&](const std::string& name, std::function<void()> act) {
        flags.insert(name);
        // trigger_on_parse runs the callback at the moment the option is read and not after the
        // whole parse. The left-to-right order of effects and messages rests on it.
        app.add_flag_callback(name,
                              [earlier, act] {
                                  // Unknown arguments to the left come first: "--bogus --help"
                                  // reports --bogus, while "--help --bogus" prints the help.
                                  earlier();
                                  act();
                              })
            ->trigger_on_parse()
            ->disable_flag_override();
    };
    // The same for an option with a value. The text for a missing value is kept aside in needs,
    // because CLI11 finds that case itself and the callback never runs.
    auto value = [&](const std::string& name, const std::string& missing,
                     std::function<void(const std::string&)> set) {
        needs[name] = missing;
        app.add_option_function<std::string>(name,
                                             [earlier, set](const std::string& v) {
                                                 earlier();
                                                 set(v);
                                             })
            ->trigger_on_parse();
    };

    flag("--help", [] {
        std::fputs(kUsage, stdout);
        // Stop is no CLI::ParseError, so it passes both catch clauses around app.parse and reaches
        // parseArgs.
        throw Stop{kExitOk};
    });
    flag("--version", [] {
        std::printf("tarvel-export %s (commit %s)\n", kVersion, kCommit);
        throw Stop{kExitOk};
    });
    flag("--list", [&] { o.list = true; });
    value("--as", "--as takes csv or json", [&](const std::string& v) {
        if (v == "csv")
            o.listAs = ListFormat::Csv;
        else if (v == "json")
            o.listAs = ListFormat::Json;
        else
            refuse("--as takes csv or json");
    });
    flag("--overwrite", [&] { o.overwrite = true; });
    flag("--hash-sources", [&] { o.hashSources = true; });
    flag("--no-space-check", [&] { o.noSpaceCheck = true; });
    value("--verify", "--verify needs a manifest", [&](const std::string& v) {
        if (v.empty())
            refuse("--verify needs a manifest");
        // Only noted here. The manifest is opened by run, after judge has made sure that nothing
        // else was asked for.
        o.verify = v;
    });
    value("--format", "--format takes drv, avi, mkv or mp4", [&](const std::string& v) {
        if (v == "drv")
            o.format = OutputKind::Drv;
        else if (v == "avi")
            o.format = OutputKind::Avi;
        else if (v == "mkv")
            o.format = OutputKind::Mkv;
        else if (v == "mp4")
            o.format = OutputKind::Mp4;
        else
            refuse("--format takes drv, avi, mkv or mp4");
    });
    value("--tz", "--tz needs a time zone", [&](const std::string& v) {
        std::string why;
        // The zone is put into effect here, during the reading. Setting o.tz afterwards tells
        // judge that the TZ variable need not be checked.
        if (!setShownZone(v, why))
            refuse(why);
        o.tz = v;
    });
    // The three times are kept as text and parsed in judge, so a bad date is reported only when
    // all arguments could be read: "--from x --bogus" complains about --bogus.
    value("--still", "--still needs a date and time", [&](const std::string& v) { o.still = v; });
    value("--from", "--from needs a date and time", [&](const std::string& v) { o.from = v; });
    value("--to", "--to needs a date and time", [&](const std::string& v) { o.to = v; });
    value("--channels", "--channels needs a list", [&](const std::string& v) {
        // A refused list leaves o.channels empty, which would otherwise mean that no --channels
        // was given, so it must end the run here.
        o.channels = parseChannels(v);
        if (!o.channels)
            refuse("--channels takes all or numbers 1..16: " + v);
    });
    value("--mode", "--mode takes normal or event", [&](const std::string& v) {
        if (v == "normal")
            o.mode = RecordingMode::Normal;
        else if (v == "event")
            o.mode = RecordingMode::Event;
        else
            refuse("--mode takes normal or event");
    });
    value("--volume", "--volume takes a volume number (1, 2, ...)", [&](const std::string& v) {
        // The order of the tests matters: std::stoi is reached only with one to four digits, so it
        // can neither throw nor overflow. "0" passes the digit tests and fails the last one.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 4 ||
            std::stoi(v) < 1)
            refuse("--volume takes a volume number (1, 2, ...)");
        o.volume = std::stoi(v);
    });
    value("--case", "--case needs a text",
          [&](const std::string& v) { o.caseDetails.caseName = v; });
    value("--exhibit", "--exhibit needs a text",
          [&](const std::string& v) { o.caseDetails.exhibit = v; });
    value("--examiner", "--examiner needs a text",
          [&](const std::string& v) { o.caseDetails.examiner = v; });
    value("--note", "--note needs a text", [&](const std::string& v) { o.caseDetails.note = v; });
    value("--events", "--events takes all or row numbers", [&](const std::string& v) {
        o.events = parseEventRows(v);
        if (!o.events)
            refuse("--events takes all or row numbers 1.. separated by commas, each once: " + v);
    });
    value("--event", "--event takes a row number", [&](const std::string& v) {
        // Nine digits fit a long even where it has 32 bits. Row 0 passes here and is refused in
        // run, together with rows past the end of the list.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9)
            refuse("--event takes a row number");
        o.event = std::stol(v);
    });

    // CLI11 reads up to the "--" that is no option's value (what follows are
    // operands, whatever they look like) or up to an argument it would read
    // otherwise than as unknown: "--NAME=" with nothing after the sign (CLI11
    // would take the next argument as the value) and a flag given a value.
    int readUpTo = argc;
    // Stays at argc when no "--" is found, so that the insertion at the end adds nothing.
    int operandsFrom = argc;
    std::string odd;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            readUpTo = i;
            operandsFrom = i + 1;
            break;
        }
        // Steps over the value so that it is not judged as an argument: in "--note -- OUT" the
        // "--" is the note's text and does not end the options. Only the whole word matches, so
        // "--note=x" has no value to skip.
        if (needs.count(a)) {
            ++i;  // its value
            continue;
        }
        const size_t sign = a.find('=');
        // "--note=" has its sign at 6 and a size of 7, so nothing follows it. "--list=yes" names a
        // flag before the sign. "--format=avi" is neither and is left to CLI11.
        if (a.starts_with("--") && sign != std::string::npos &&
            (sign + 1 == a.size() || flags.count(a.substr(0, sign)))) {
            // Parsing stops short of the odd argument, but it is not refused yet: something wrong
            // further left has to be reported first.
            readUpTo = i;
            odd = a;
            break;
        }
    }
    try {
        // CLI11 gets the shortened count, so it never sees the "--" or anything after it.
        app.parse(readUpTo, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // Only the last option read can have run out of values.
        earlier();
        // With "--format" as the last argument, the loop above has stepped past the end, readUpTo
        // is still argc and this finds the option's own message.
        const auto missing = needs.find(argv[readUpTo - 1]);
        refuse(missing != needs.end() ? missing->second
                                      : std::string(argv[readUpTo - 1]) + " needs a value");
    } catch (const CLI::ParseError& e) {
        earlier();
        // Whatever else CLI11 objects to is told in its own words, with the same exit status as
        // the other refusals.
        refuse(e.what());
    }
    // The callbacks look only at what precedes an option, so arguments after the last option, such
    // as a final "-h" or "--bogus", are caught here.
    earlier();
    if (!odd.empty())
        refuse("unknown option " + odd);
    operands = app.remaining();
    // What follows "--" is added without a look at its form. This is how an OUTPUT such as
    // "-x.drv" gets through.
    operands.insert(operands.end(), argv + operandsFrom, argv + argc);
}

// What the options and operands ask for together.
std::optional<int> judge(const std::vector<std::string>& positional, Options& o) {
    // Settled first because a verify run has no operands: the tests below would call SOURCE
    // missing.
    if (o.verify) {
        if (!positional.empty() || o.list || o.format || o.from || o.to || o.channels || o.mode ||
            o.event || o.events || o.overwrite || o.hashSources || o.listAs || o.noSpaceCheck ||
            o.still || o.volume || o.tz)
            return usageError("--verify takes only the manifest");
        return std::nullopt;
    }
    // Must come before positional[0] is read.
    if (positional.empty())
        return usageError("SOURCE is missing");
    o.source = positional[0];
    if (o.volume && !looksLikeImage(o.source))
        return usageError("--volume goes with an image file or device as SOURCE");
    // A list needs no OUTPUT, so it is settled before the tests that demand one. --as and --volume
    // are not refused, as a list makes use of both.
    if (o.list) {
        if (positional.size() > 1)
            return usageError("--list takes no OUTPUT");
        if (o.format || o.from || o.to || o.channels || o.event || o.events || o.overwrite ||
            o.hashSources || o.noSpaceCheck || o.still || o.tz)
            return usageError("--list takes only --mode and --as");
        return std::nullopt;
    }
    // Only runs without --list get this far.
    if (o.listAs)
        return usageError("--as goes with --list");
    if (positional.size() < 2)
        return usageError("OUTPUT is missing");
    if (positional.size() > 2)
        return usageError("too many arguments");
    o.output = positional[1];
    // An argument can be there and still be empty, as "" from a shell. It gets the notice's words
    // without the usage text, but the same status.
    if (o.output.empty()) {
        std::fprintf(stderr, "%s\n", noticeText(Notice::NoFileName).c_str());
        return kExitUsage;
    }
    // Without --tz the pictures show the zone TZ names: one the C library
    // does not know would show as UTC in silence.
    if (!o.tz) {
        // --verify and --list have returned by now, so an unknown TZ stops only runs that write
        // pictures or files.
        std::string why;
        if (!environmentZoneKnown(why))
            return usageError(why + " Set TZ right, or give --tz.");
    }
    if (o.from) {
        // Without --from, fromTime stays empty and run takes the session's start instead. --to
        // works alike with the session's end.
        o.fromTime = parseDateTimeText(*o.from);
        if (!o.fromTime)
            return usageError("--from is not a date and time: " + *o.from);
    }
    if (o.to) {
        o.toTime = parseDateTimeText(*o.to);
        if (!o.toTime)
            return usageError("--to is not a date and time: " + *o.to);
    }
    // Equal times are allowed, as the range includes both ends. With only one of them given there
    // is nothing to compare yet.
    if (o.fromTime && o.toTime && *o.fromTime > *o.toTime)
        return usageError("--from is after --to");
    if (o.still) {
        // Has to run before o.format is set below, or every --still would be refused for a
        // --format that nobody gave.
        if (o.format || o.from || o.to || o.event || o.events)
            return usageError("--still takes no --format, --from, --to, --event or --events");
        o.stillTime = parseDateTimeText(*o.still);
        if (!o.stillTime)
            return usageError("--still is not a date and time: " + *o.still);
        // From here on a still is one more kind of output, so the name check below and the later
        // planning in run see it through o.format.
        o.format = OutputKind::Still;
    }
    // Judges the name for the kind of output it will get, which comes from --format or else from
    // the name's ending. A bad name is thus refused before the source is catalogued.
    const OutputPlan names = checkOutputNames(o.output, outputKindOf(o.output, o.format));
    if (names.verdict != OutputVerdict::Ready)
        return usageError(describe(names));
    if (o.event && o.events)
        return usageError("--event and --events cannot go together");
    if (o.events) {
        // Only a mode given as normal conflicts. An empty optional is not equal to Normal, so
        // without --mode this passes and event mode is set below, whatever mode the source's
        // folder would suggest.
        if (o.mode == RecordingMode::Normal)
            return usageError("--events needs event mode");
        if (o.channels || o.from || o.to)
            return usageError("--events sets the channels and times itself");
        o.mode = RecordingMode::Event;
    }
    if (o.event) {
        if (o.mode == RecordingMode::Normal)
            return usageError("--event needs event mode");
        // --from and --to are not refused here as they are with --events: run uses them in place
        // of the session's own start and end.
        if (o.channels)
            return usageError("--event sets the channels itself");
        o.mode = RecordingMode::Event;
    }
    return std::nullopt;
}

}  // namespace

// Hands the status back and does not exit, so judge can return it and refuse can throw it. The
// text goes through %s, so a percent sign in a user's argument is printed as it stands.
int usageError(const std::string& why) {
    std::fprintf(stderr, "tarvel-export: %s\n\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

// When a status is returned, o may be filled in part and should not be used.
std::optional<int> parseArgs(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    try {
        readArguments(argc, argv, o, positional);
    } catch (const Stop& stop) {
        // The words have been printed by now, on the standard output for the help and the version,
        // on the standard error for a refusal.
        return stop.status;
    }
    return judge(positional, o);
}

}  // namespace tarvel::cli
