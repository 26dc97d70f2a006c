// quorvane-read: reads the display lag from photos and videos of two screens
// showing a Quorvane pattern.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "annotate.h"
#include "debug.h"
#include "json.h"
#include "quorvane/read.h"
#include "report.h"
#include "serve.h"
#include "workers.h"

namespace {

constexpr int EXIT_USED = 0;
constexpr int EXIT_NONE_USED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 3;

// What the command line asks for.
struct Options {
    quorvane::Settings settings;
    bool json = false;
    std::string annotateDir;  // empty: no pictures
    std::string debugDir;     // empty: no debug files
    bool serve = false;       // --serve: uploads instead of files
    quorvane::ServeSettings serveSettings;
    std::string serveOnly;    // an option given that only --serve takes
};

struct CommandLine {
    Options options;
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    std::string error;
};

bool parseReference(const std::string& value, quorvane::Reference& out) {
    if (value == "left") {
        out = quorvane::Reference::Left;
    } else if (value == "right") {
        out = quorvane::Reference::Right;
    } else if (value == "top") {
        out = quorvane::Reference::Top;
    } else if (value == "bottom") {
        out = quorvane::Reference::Bottom;
    } else {
        return false;
    }
    return true;
}

bool parseRefresh(const std::string& value, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    constexpr double MAX_REFRESH = 1000;
    if (value.empty() || end == nullptr || *end != '\0' || errno != 0 || !(v > 0) || v > MAX_REFRESH) {
        return false;
    }
    out = v;
    return true;
}

// --readout's milliseconds: above 0, and no more than a second (no camera
// takes longer to read one picture).
bool parseReadout(const std::string& value, std::optional<double>& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    constexpr double MAX_READOUT_MS = 1000;
    if (value.empty() || end == nullptr || *end != '\0' || errno != 0 || !(v > 0) || v > MAX_READOUT_MS) {
        return false;
    }
    out = v;
    return true;
}

// --serve's [ADDRESS:]PORT; an IPv6 address in brackets.
bool parseListen(const std::string& value, quorvane::ServeSettings& out) {
    const std::size_t colon = value.rfind(':');
    std::string address = colon == std::string::npos ? "" : value.substr(0, colon);
    const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    constexpr long MAX_PORT = 65535;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || errno != 0 || number < 0 || number > MAX_PORT ||
        (colon != std::string::npos && address.empty())) {
        return false;
    }
    out.address = address;
    out.port = static_cast<int>(number);
    return true;
}

// A whole number from 1 to `max` into `out`, times `unit`.
bool parseCount(const std::string& value, long long max, long long unit, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || number < 1 || number > max) {
        return false;
    }
    out = number * unit;
    return true;
}

// One option: the usage line, --help and the parser are all made from the
// table of these (the manual page's list is kept to it by the reader's
// checks).
struct Option {
    std::string name;       // "--refresh"
    std::string alias;      // "-h", or empty
    std::string value;      // "HZ" in --help; empty for an option without one
    std::string choices;    // in the usage line instead of `value`, when set
    std::string help;       // lines of --help, '\n' between them
    // Takes the value (or, without one, the option); empty, or what is wrong.
    std::function<std::string(CommandLine&, const std::string&)> apply;
};

// Takes a directory into `dir`.
std::string takeDirectory(const std::string& name, const std::string& value, std::string& dir) {
    if (value.empty()) {
        return name + " takes a directory";
    }
    dir = value;
    return "";
}

const std::vector<Option>& optionTable() {
    static const std::vector<Option> table{
        {"--json", "", "", "",
         "write one JSON document to standard output instead\nof the table",
         [](CommandLine& cl, const std::string&) {
             cl.options.json = true;
             return std::string();
         }},
        {"--reference", "", "SIDE", "left|right|top|bottom",
         "the reference screen: left or right (side by side),\ntop or bottom (stacked); by default the "
         "leading one,\nfor which the lag comes out under 30 frames",
         [](CommandLine& cl, const std::string& v) {
             return parseReference(v, cl.options.settings.reference)
                        ? std::string()
                        : "--reference takes left, right, top or bottom, not '" + v + "'";
         }},
        {"--refresh", "", "HZ", "",
         "the refresh rate, for the milliseconds, of a picture\nwhose screens' settings lines are not legible (60);\n"
         "where one is, its rate is used",
         [](CommandLine& cl, const std::string& v) {
             return parseRefresh(v, cl.options.settings.refreshHz)
                        ? std::string()
                        : "--refresh takes a rate in Hz above 0 and up to 1000, not '" + v + "'";
         }},
        {"--readout", "", "MS", "",
         "the camera's rolling-shutter readout, the time from\nits first row to its last (the camera's data says\n"
         "it): the lag is corrected for the screens' heights\nin the picture; without it, a video's is estimated\n"
         "from its tears, or the possible error is reported",
         [](CommandLine& cl, const std::string& v) {
             return parseReadout(v, cl.options.settings.readoutMs)
                        ? std::string()
                        : "--readout takes milliseconds above 0 and up to 1000, not '" + v + "'";
         }},
        {"--annotate", "", "DIR", "",
         "write a picture per input into DIR: a JPEG of each\nphoto with what was read, scaled down to " +
             std::to_string(quorvane::ANNOTATION_SIZE) +
             " pixels\non its longer side when larger; a PNG plot for each\nvideo",
         [](CommandLine& cl, const std::string& v) {
             return takeDirectory("--annotate", v, cl.options.annotateDir);
         }},
        {"--debug", "", "DIR", "",
         "write into DIR, for each photo, what became of every\ncandidate screen found: NAME-debug.jpg, the photo\n"
         "scaled down with each outline labelled with its\nreason, and NAME-debug.json, the candidates with\n"
         "their reasons and figures",
         [](CommandLine& cl, const std::string& v) {
             return takeDirectory("--debug", v, cl.options.debugDir);
         }},
        {"--serve", "", "[ADDRESS:]PORT", "",
         "read no files but serve a page on the network: a\nphone opens it (the address and its QR code are\n"
         "printed) to photograph the screens, and its\npictures are read as files are; every interface\n"
         "unless ADDRESS is given (127.0.0.1: only this\ncomputer); PORT 0 picks a free one; Ctrl-C stops it",
         [](CommandLine& cl, const std::string& v) {
             cl.options.serve = true;
             return parseListen(v, cl.options.serveSettings)
                        ? std::string()
                        : "--serve takes [ADDRESS:]PORT, a port from 0 to 65535, not '" + v + "'";
         }},
        {"--photo-limit", "", "MB", "",
         "with --serve: the largest photo uploaded, up to and\nby default " +
             std::to_string(quorvane::MAX_PHOTO_BYTES / quorvane::MEGABYTE) + " MB",
         [](CommandLine& cl, const std::string& v) {
             cl.options.serveOnly = "--photo-limit";
             const long long most = quorvane::MAX_PHOTO_BYTES / quorvane::MEGABYTE;
             return parseCount(v, most, quorvane::MEGABYTE, cl.options.serveSettings.maxPhotoBytes)
                        ? std::string()
                        : "--photo-limit takes megabytes from 1 to " + std::to_string(most) + ", not '" + v + "'";
         }},
        {"--video-limit", "", "MB", "",
         "with --serve: the largest video uploaded (" +
             std::to_string(quorvane::DEFAULT_MAX_VIDEO_BYTES / quorvane::MEGABYTE) + " MB)",
         [](CommandLine& cl, const std::string& v) {
             cl.options.serveOnly = "--video-limit";
             constexpr long long MOST = 1LL << 20;  // a terabyte
             return parseCount(v, MOST, quorvane::MEGABYTE, cl.options.serveSettings.maxVideoBytes)
                        ? std::string()
                        : "--video-limit takes megabytes from 1 to " + std::to_string(MOST) + ", not '" + v + "'";
         }},
        {"--uploads", "", "N", "",
         "with --serve: uploads received at once (" + std::to_string(quorvane::DEFAULT_MAX_UPLOADS) + ")",
         [](CommandLine& cl, const std::string& v) {
             cl.options.serveOnly = "--uploads";
             constexpr long long MOST = 64;  // each holds a thread
             std::int64_t n = 0;
             if (!parseCount(v, MOST, 1, n)) {
                 return "--uploads takes a number from 1 to " + std::to_string(MOST) + ", not '" + v + "'";
             }
             cl.options.serveSettings.maxUploads = static_cast<int>(n);
             return std::string();
         }},
        {"--help", "-h", "", "", "show this help and exit",
         [](CommandLine& cl, const std::string&) {
             cl.help = true;
             return std::string();
         }},
        {"--version", "", "", "", "show the version and exit",
         [](CommandLine& cl, const std::string&) {
             cl.version = true;
             return std::string();
         }},
    };
    return table;
}

// The options of the usage line's second form, --serve's.
bool servingOption(const Option& o) {
    return o.name == "--serve" || o.name == "--photo-limit" || o.name == "--video-limit" || o.name == "--uploads";
}

std::string usage() {
    constexpr std::size_t WIDTH = 81;
    constexpr std::size_t INDENT = 20;  // under the first option
    std::string out;
    // One form of the command line, wrapped under its first option.
    const auto form = [&](std::string line, const auto& wanted, const std::string& tail) {
        for (const Option& o : optionTable()) {
            if (!wanted(o)) {
                continue;
            }
            const std::string value = o.choices.empty() ? o.value : o.choices;
            const std::string item = " [" + o.name + (value.empty() ? "" : " " + value) + "]";
            if (line.size() + item.size() > WIDTH) {
                out += line + "\n";
                line = std::string(INDENT, ' ');
            }
            line += item;
        }
        out += line + tail + "\n";
    };
    const auto reading = [](const Option& o) {
        return o.name != "--help" && o.name != "--version" && !servingOption(o);
    };
    form("Usage: quorvane-read", reading, " FILE...");
    form("       quorvane-read --serve [ADDRESS:]PORT", [](const Option& o) {
        return servingOption(o) && o.name != "--serve";
    }, "");
    return out + "       quorvane-read -h | --help | --version\n";
}

std::string help() {
    static constexpr std::size_t COLUMN = 22;  // where the options' text begins
    const auto entry = [](std::string head, const std::string& text) {
        head = "  " + head;
        head.resize(std::max(head.size() + 1, COLUMN), ' ');
        std::string out = head;
        for (char c : text) {
            out += c;
            if (c == '\n') {
                out += std::string(COLUMN, ' ');
            }
        }
        return out + "\n";
    };
    std::string out =
        "Reads the display lag from photos and videos of two screens that show a\n"
        "Quorvane pattern (any of its programs): for each picture it finds both\n"
        "screens, reads each one's slot against its ruler and reports the lag,\n"
        "(reference slot - other slot) mod 60, in frames and milliseconds, then a\n"
        "summary over all inputs.\n"
        "\n" +
        entry("FILE...", "photos (JPEG, PNG, HEIC, ...), motion photos and\nvideos (MP4, MOV, MKV, ...); "
                         "the kind is found\nfrom the content; a directory stands for the\nphotos and "
                         "videos directly in it, in the order\nof their names");
    for (const Option& o : optionTable()) {
        const std::string head = (o.alias.empty() ? "" : o.alias + ", ") + o.name;
        out += entry(head + (o.value.empty() ? "" : " " + o.value), o.help);
    }
    return out + "\n"
                 "An option's value may also follow it after '=' (--refresh=50); '--' ends\n"
                 "the options.\n"
                 "\n"
                 "Exit status: 0 when at least one reading was used, 1 when none was, 2 for\n"
                 "a wrong command line, 3 when an output asked for could not be written (an\n"
                 "annotation, its directory, standard output) or the program failed; the\n"
                 "readings made are printed all the same. --serve ends by the signal\n"
                 "that stops it (Ctrl-C, SIGTERM, SIGHUP).\n";
}

// Takes the option at argv[i] (and its value, moving i past it); false
// when the command line is wrong, with `error` set.
bool parseOption(CommandLine& cl, int argc, char** argv, int& i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const auto& table = optionTable();
    const auto option = std::find_if(table.begin(), table.end(), [&](const Option& o) {
        return name == o.name || (!o.alias.empty() && name == o.alias);
    });
    if (option == table.end() || (eq != std::string::npos && option->value.empty())) {
        cl.error = "unknown option '" + arg + "'";
        return false;
    }
    std::string value;
    if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
    } else if (!option->value.empty()) {
        if (i + 1 >= argc) {
            cl.error = arg + " needs a value";
            return false;
        }
        value = argv[++i];
    }
    cl.error = option->apply(cl, value);
    return cl.error.empty();
}

CommandLine parse(int argc, char** argv) {
    CommandLine cl;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            cl.files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (!parseOption(cl, argc, argv, i)) {
            return cl;
        }
    }
    if (cl.help || cl.version) {
        return cl;
    }
    if (cl.options.serve && !cl.files.empty()) {
        cl.error = "--serve reads what is uploaded, not files";
    } else if (cl.options.serve && (cl.options.json || !cl.options.annotateDir.empty() || !cl.options.debugDir.empty())) {
        cl.error = "--serve writes neither --json, --annotate nor --debug: its page shows them";
    } else if (!cl.options.serve && !cl.options.serveOnly.empty()) {
        cl.error = cl.options.serveOnly + " is for --serve";
    } else if (!cl.options.serve && cl.files.empty()) {
        cl.error = "no input file";
    }
    return cl;
}

// Makes `dir` unless it is one; empty, or why it cannot be made.
std::string ensureDirectory(const std::string& dir) {
    struct stat info {};
    if (stat(dir.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? "" : std::strerror(ENOTDIR);
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
        return std::strerror(errno);
    }
    return "";
}

// Annotation names, kept apart when two inputs share a name.
std::vector<std::string> annotationStems(const std::vector<quorvane::Input>& inputs, const std::string& dir,
                                         const std::string& suffix) {
    std::vector<std::string> stems;
    std::set<std::string> taken;
    for (const quorvane::Input& input : inputs) {
        if (dir.empty()) {
            stems.emplace_back();
            continue;
        }
        std::string stem;
        for (std::size_t index = 0;; ++index) {
            stem = quorvane::annotationStem(dir, input.path, index, suffix);
            if (taken.insert(stem).second) {
                break;
            }
        }
        stems.push_back(stem);
    }
    return stems;
}

// One input read: its result, and what it has to say on standard error.
struct Done {
    quorvane::FileResult result;
    std::string messages;
    bool failed = false;  // an output asked for could not be written
    std::exception_ptr thrown;
};

// Reads one input, its progress given to `progress`, and writes its
// annotation at `stem` and its debug files at `debugStem` unless those are
// empty.
Done readInput(const quorvane::Input& input, const Options& options, const std::string& stem,
               const std::string& debugStem, const quorvane::Progress& progress) {
    Done done;
    const std::string& file = input.path;
    cv::Mat photo;
    done.result = input.error.empty()
                      ? quorvane::read(file, options.settings, progress,
                                       stem.empty() && debugStem.empty() ? nullptr : &photo)
                      : quorvane::refusedDirectory(input);
    const auto say = [&done, &file](const std::string& what) {
        done.messages.append("quorvane-read: ").append(file).append(": ").append(what).append("\n");
    };
    if (!done.result.error.empty()) {
        say(done.result.error);
    }
    for (const std::string& unwritten :
         {stem.empty() ? "" : quorvane::writeAnnotation(done.result, photo, stem),
          debugStem.empty() ? "" : quorvane::writeDebug(done.result, photo, debugStem)}) {
        if (!unwritten.empty()) {
            say(unwritten);
            done.failed = true;
        }
    }
    return done;
}

// Reads the inputs, several at a time (quorvane::readThreads), and hands
// each one's result over in the order given, with its messages and its
// progress on standard error in that order too: a file's progress shows
// while it is the first of those not yet handed over. So the output is the
// same as when they are read one after the other.
class OrderedReads {
public:
    using Take = std::function<void(quorvane::FileResult&&, bool failed)>;

    OrderedReads(const std::vector<quorvane::Input>& inputs, const Options& options,
                 const std::vector<std::string>& stems, const std::vector<std::string>& debugStems,
                 bool terminal)
        : inputs_(inputs), options_(options), stems_(stems), debugStems_(debugStems), terminal_(terminal),
          done_(inputs.size()) {}

    // Gives each result to `take`; rethrows the first failure that no file
    // could cause, which ends the run as it ends a run of one file at a time.
    void run(const Take& take) {
        announce(0);
        std::vector<std::thread> threads;
        const std::size_t workers = quorvane::readThreads(inputs_.size());
        // The cores no reader takes, and each reader's once it has no file
        // left, are lent to the photos still being read.
        const auto cores = static_cast<std::ptrdiff_t>(std::max(quorvane::usableCores(), workers));
        quorvane::lendCores(cores - static_cast<std::ptrdiff_t>(workers));
        options_.settings.filesAtOnce = workers;
        threads.reserve(workers);
        // Each reader begins on a CPU of its own (quorvane::CpuSpread).
        const quorvane::CpuSpread spread;
        for (std::size_t t = 0; t < workers; ++t) {
            threads.emplace_back([this, &spread, t] {
                spread.moveTo(t);
                work();
            });
        }
        std::exception_ptr thrown;
        for (std::size_t i = 0; i < inputs_.size() && !thrown; ++i) {
            thrown = handOver(i, take);
        }
        next_ = inputs_.size();  // after a failure: no more started
        for (std::thread& t : threads) {
            t.join();
        }
        quorvane::lendCores(-cores);
        if (thrown) {
            std::rethrow_exception(thrown);
        }
    }

private:
    // Each input is announced as it becomes the first not yet handed over,
    // in the same hold of `lock_`, so before any of its progress.
    void announce(std::size_t i) const {
        if (terminal_ && i < inputs_.size()) {
            std::fprintf(stderr, "reading %s (%zu of %zu)\n", inputs_[i].path.c_str(), i + 1, inputs_.size());
        }
    }

    quorvane::Progress progress(std::size_t i) {
        if (!terminal_) {
            return {};
        }
        return [this, i](long frames, long all) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (first_ == i) {
                std::fprintf(stderr, "\r%s: frame %ld of %ld", inputs_[i].path.c_str(), frames, all);
                std::fflush(stderr);
            }
        };
    }

    void work() {
        for (std::size_t i = next_++; i < inputs_.size(); i = next_++) {
            Done d;
            try {
                d = readInput(inputs_[i], options_, stems_[i], debugStems_[i], progress(i));
            } catch (...) {
                d.thrown = std::current_exception();
            }
            const std::lock_guard<std::mutex> hold(lock_);
            done_[i] = std::move(d);
            ready_.notify_all();
        }
        quorvane::lendCores(1);
    }

    // Waits for input i and hands it over; what it threw, if anything.
    std::exception_ptr handOver(std::size_t i, const Take& take) {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return done_[i].has_value(); });
        Done d = std::move(*done_[i]);
        done_[i].reset();
        if (d.thrown) {
            return d.thrown;
        }
        if (terminal_ && d.result.kind == "video") {
            std::fprintf(stderr, "\n");
        }
        std::fputs(d.messages.c_str(), stderr);
        announce(++first_);
        hold.unlock();
        try {
            take(std::move(d.result), d.failed);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    const std::vector<quorvane::Input>& inputs_;
    Options options_;  // its settings' filesAtOnce set by run
    const std::vector<std::string>& stems_;
    const std::vector<std::string>& debugStems_;
    const bool terminal_;
    std::atomic<std::size_t> next_{0};  // the next input to start
    std::mutex lock_;                   // guards what follows, and standard error
    std::condition_variable ready_;     // an input is done
    std::vector<std::optional<Done>> done_;
    std::size_t first_ = 0;  // the first input not yet handed over
};

int run(int argc, char** argv) {
    const CommandLine cl = parse(argc, argv);
    if (!cl.error.empty()) {
        std::cerr << "quorvane-read: " << cl.error << "\n" << usage()
                  << "Try 'quorvane-read --help' for more.\n";
        return EXIT_USAGE;
    }
    if (cl.help) {
        std::cout << usage() << "\n" << help();
        return EXIT_USED;
    }
    if (cl.version) {
        std::cout << "quorvane-read " << QUORVANE_VERSION << "\n";
        return EXIT_USED;
    }
    if (cl.options.serve) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        const int status = quorvane::serveReadings(cl.options.serveSettings, cl.options.settings);
        if (status > 0) {
            // Stopped by a signal: ended by it, as the pattern programs are.
            std::signal(status, SIG_DFL);
            std::raise(status);
        }
        return status == 0 ? EXIT_USED : EXIT_FAILED;
    }
    // An output that cannot be written does not keep the others from being
    // written: the readings are printed all the same.
    bool failed = false;
    Options options = cl.options;
    for (auto [name, dir] : {std::pair{"--annotate", &options.annotateDir}, std::pair{"--debug", &options.debugDir}}) {
        const std::string why = dir->empty() ? "" : ensureDirectory(*dir);
        if (!why.empty()) {
            std::cerr << "quorvane-read: " << name << ": cannot make the directory '" << *dir << "': " << why
                      << "\n";
            dir->clear();
            failed = true;
        }
    }
    // OpenCV's own messages (a codec's warnings) would mix with ours.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const std::vector<quorvane::Input> inputs = quorvane::expandDirectories(cl.files);
    const std::vector<std::string> stems = annotationStems(inputs, options.annotateDir, "-read");
    const std::vector<std::string> debugStems = annotationStems(inputs, options.debugDir, "-debug");
    std::vector<quorvane::FileResult> results;
    quorvane::Summary total;
    OrderedReads(inputs, options, stems, debugStems, terminal).run([&](quorvane::FileResult&& result, bool unwritten) {
        failed = failed || unwritten;
        total.add(result.summary);
        results.push_back(std::move(result));
    });
    if (options.json) {
        quorvane::writeJson(std::cout, results, total, options.settings.refreshHz);
    } else {
        quorvane::writeTable(std::cout, results, total);
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "quorvane-read: cannot write to standard output\n";
        failed = true;
    }
    if (total.used() == 0) {
        std::cerr << "quorvane-read: no usable reading in the inputs\n";
    }
    if (failed) {
        return EXIT_FAILED;
    }
    return total.used() == 0 ? EXIT_NONE_USED : EXIT_USED;
}

}  // namespace

// The picture buffers of one photo or frame (36 MB decoded at 12
// megapixels) are used again for the next: kept in the heap once freed,
// up to this size, instead of each being a fresh mapping whose every page
// faults in (a third of the system time of a run of photos, measured).
// Above it, a picture is rare enough to be mapped afresh.
constexpr int REUSED_BUFFER = 512 * 1024 * 1024;
// Freed memory at the heap's top is given back above this much.
constexpr int KEPT_FREE = 1024 * 1024 * 1024;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, REUSED_BUFFER);
    mallopt(M_TRIM_THRESHOLD, KEPT_FREE);
    // The reader spreads its own steps over the cores it may use
    // (workers.h); OpenCV's thread pool (TBB) would only compete with
    // them, and setting it up took a run on a small photo 1.7 ms of CPU.
    cv::setNumThreads(0);
    // Each file's own failures are caught where it is read; this is for
    // what no file could cause, such as running out of memory while writing.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "quorvane-read: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}
