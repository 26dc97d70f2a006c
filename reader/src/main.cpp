// quorvane-read: reads the display lag from photos and videos of two screens
// showing a Quorvane pattern.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "annotate.h"
#include "debug.h"
#include "json.h"
#include "quorvane/read.h"
#include "report.h"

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

std::string usage() {
    std::string line = "Usage: quorvane-read";
    std::string out;
    constexpr std::size_t WIDTH = 81;
    constexpr std::size_t INDENT = 20;  // under the first option
    for (const Option& o : optionTable()) {
        if (o.name == "--help" || o.name == "--version") {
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
    return out + line + " FILE...\n       quorvane-read -h | --help | --version\n";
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
        entry("FILE...", "photos (JPEG, PNG, ...) and videos (MP4, MOV, MKV, ...);\nthe kind is found from "
                         "the content; a directory\nstands for the photos and videos directly in it,\nin "
                         "the order of their names");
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
                 "readings made are printed all the same.\n";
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
    if (!cl.help && !cl.version && cl.files.empty()) {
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

// Reads one input, its progress shown when standard error is a terminal,
// and writes its annotation at `stem` and its debug files at `debugStem`
// unless those are empty; sets `failed` when one cannot be written.
quorvane::FileResult readInput(const quorvane::Input& input, std::size_t index, std::size_t count,
                         const Options& options, const std::string& stem, const std::string& debugStem,
                         bool terminal, bool& failed) {
    const std::string& file = input.path;
    quorvane::Progress progress;
    if (terminal) {
        progress = [&file](long done, long all) {
            std::fprintf(stderr, "\r%s: frame %ld of %ld", file.c_str(), done, all);
            std::fflush(stderr);
        };
        std::fprintf(stderr, "reading %s (%zu of %zu)\n", file.c_str(), index + 1, count);
    }
    cv::Mat photo;
    quorvane::FileResult result = input.error.empty()
                                ? quorvane::read(file, options.settings, progress,
                                           stem.empty() && debugStem.empty() ? nullptr : &photo)
                                : quorvane::refusedDirectory(input);
    if (terminal && result.kind == "video") {
        std::fprintf(stderr, "\n");
    }
    if (!result.error.empty()) {
        std::cerr << "quorvane-read: " << file << ": " << result.error << "\n";
    }
    for (const std::string& unwritten :
         {stem.empty() ? "" : quorvane::writeAnnotation(result, photo, stem),
          debugStem.empty() ? "" : quorvane::writeDebug(result, photo, debugStem)}) {
        if (!unwritten.empty()) {
            std::cerr << "quorvane-read: " << file << ": " << unwritten << "\n";
            failed = true;
        }
    }
    return result;
}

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
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        quorvane::FileResult result = readInput(inputs[i], i, inputs.size(), options, stems[i], debugStems[i], terminal, failed);
        total.add(result.summary);
        results.push_back(std::move(result));
    }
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

int main(int argc, char** argv) {
    // Each file's own failures are caught where it is read; this is for
    // what no file could cause, such as running out of memory while writing.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "quorvane-read: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}
