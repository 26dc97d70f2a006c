// quorvane-read: reads the display lag from photos and videos of two screens
// showing a Quorvane pattern.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "annotate.h"
#include "json.h"
#include "quorvane/read.h"
#include "report.h"

namespace {

constexpr int EXIT_USED = 0;
constexpr int EXIT_NONE_USED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 3;

const char* const USAGE =
    "Usage: quorvane-read [--json] [--reference left|right|top|bottom] [--refresh HZ]\n"
    "                     [--annotate DIR] FILE...\n"
    "       quorvane-read -h | --help | --version\n";

std::string help() {
    return "Reads the display lag from photos and videos of two screens that show a\n"
           "Quorvane pattern (any of its programs): for each picture it finds both\n"
           "screens, reads each one's slot against its ruler and reports the lag,\n"
           "(reference slot - other slot) mod 60, in frames and milliseconds, then a\n"
           "summary over all inputs.\n"
           "\n"
           "  FILE...             photos (JPEG, PNG, ...) and videos (MP4, MOV, MKV, ...);\n"
           "                      the kind is found from the content; a directory\n"
           "                      stands for the photos and videos directly in it,\n"
           "                      in the order of their names\n"
           "  --json              write one JSON document to standard output instead\n"
           "                      of the table\n"
           "  --reference SIDE    the reference screen: left or right (side by side),\n"
           "                      top or bottom (stacked); by default the leading one,\n"
           "                      for which the lag comes out under 30 frames\n"
           "  --refresh HZ        the displays' refresh rate, for milliseconds (60)\n"
           "  --annotate DIR      write a picture per input into DIR: a JPEG of each\n"
           "                      photo with what was read, scaled down to " +
           std::to_string(qr::ANNOTATION_SIZE) +
           " pixels\n"
           "                      on its longer side when larger; a PNG plot for each\n"
           "                      video\n"
           "  -h, --help, --version\n"
           "\n"
           "An option's value may also follow it after '=' (--refresh=50); '--' ends\n"
           "the options.\n"
           "\n"
           "Exit status: 0 when at least one reading was used, 1 when none was, 2 for\n"
           "a wrong command line, 3 when an output asked for could not be written (an\n"
           "annotation, its directory, standard output) or the program failed; the\n"
           "readings made are printed all the same.\n";
}

// What the command line asks for.
struct Options {
    qr::Settings settings;
    double refreshHz = 60;
    bool json = false;
    std::string annotateDir;  // empty: no pictures
};

struct CommandLine {
    Options options;
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    std::string error;
};

bool parseReference(const std::string& value, qr::Reference& out) {
    if (value == "left") {
        out = qr::Reference::Left;
    } else if (value == "right") {
        out = qr::Reference::Right;
    } else if (value == "top") {
        out = qr::Reference::Top;
    } else if (value == "bottom") {
        out = qr::Reference::Bottom;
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

// Applies one option that takes a value; false with `error` set when wrong.
bool applyValue(CommandLine& cl, const std::string& name, const std::string& value) {
    if (name == "--reference") {
        if (!parseReference(value, cl.options.settings.reference)) {
            cl.error = "--reference takes left, right, top or bottom, not '" + value + "'";
            return false;
        }
    } else if (name == "--refresh") {
        if (!parseRefresh(value, cl.options.refreshHz)) {
            cl.error = "--refresh takes a rate in Hz above 0 and up to 1000, not '" + value + "'";
            return false;
        }
    } else if (name == "--annotate") {
        if (value.empty()) {
            cl.error = "--annotate takes a directory";
            return false;
        }
        cl.options.annotateDir = value;
    } else {
        // An option parseOption passes on without a case here.
        cl.error = "internal error: " + name + " has no value to take";
        return false;
    }
    return true;
}

// Takes the option at argv[i] (and its value, moving i past it); false
// when the command line is wrong, with `error` set.
bool parseOption(CommandLine& cl, int argc, char** argv, int& i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
        cl.help = true;
    } else if (arg == "--version") {
        cl.version = true;
    } else if (arg == "--json") {
        cl.options.json = true;
    } else if (arg == "--reference" || arg == "--refresh" || arg == "--annotate") {
        if (i + 1 >= argc) {
            cl.error = arg + " needs a value";
            return false;
        }
        ++i;
        return applyValue(cl, arg, argv[i]);
    } else if (arg.rfind("--reference=", 0) == 0 || arg.rfind("--refresh=", 0) == 0 ||
               arg.rfind("--annotate=", 0) == 0) {
        const std::size_t eq = arg.find('=');
        return applyValue(cl, arg.substr(0, eq), arg.substr(eq + 1));
    } else {
        cl.error = "unknown option '" + arg + "'";
        return false;
    }
    return true;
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
std::vector<std::string> annotationStems(const std::vector<qr::Input>& inputs, const std::string& dir) {
    std::vector<std::string> stems;
    std::set<std::string> taken;
    for (const qr::Input& input : inputs) {
        if (dir.empty()) {
            stems.emplace_back();
            continue;
        }
        std::string stem;
        for (std::size_t index = 0;; ++index) {
            stem = qr::annotationStem(dir, input.path, index);
            if (taken.insert(stem).second) {
                break;
            }
        }
        stems.push_back(stem);
    }
    return stems;
}

// Reads one input, its progress shown when standard error is a terminal,
// and writes its annotation at `stem` unless that is empty; sets `failed`
// when the annotation cannot be written.
qr::FileResult readInput(const qr::Input& input, std::size_t index, std::size_t count,
                         const Options& options, const std::string& stem, bool terminal, bool& failed) {
    const std::string& file = input.path;
    qr::Progress progress;
    if (terminal) {
        progress = [&file](long done, long all) {
            std::fprintf(stderr, "\r%s: frame %ld of %ld", file.c_str(), done, all);
            std::fflush(stderr);
        };
        std::fprintf(stderr, "reading %s (%zu of %zu)\n", file.c_str(), index + 1, count);
    }
    cv::Mat photo;
    qr::FileResult result = input.error.empty()
                                ? qr::read(file, options.settings, progress, stem.empty() ? nullptr : &photo)
                                : qr::refusedDirectory(input);
    if (terminal && result.kind == "video") {
        std::fprintf(stderr, "\n");
    }
    if (!result.error.empty()) {
        std::cerr << "quorvane-read: " << file << ": " << result.error << "\n";
    }
    const std::string unwritten =
        stem.empty() ? "" : qr::writeAnnotation(result, photo, stem, options.refreshHz);
    if (!unwritten.empty()) {
        std::cerr << "quorvane-read: " << file << ": " << unwritten << "\n";
        failed = true;
    }
    return result;
}

int run(int argc, char** argv) {
    const CommandLine cl = parse(argc, argv);
    if (!cl.error.empty()) {
        std::cerr << "quorvane-read: " << cl.error << "\n" << USAGE
                  << "Try 'quorvane-read --help' for more.\n";
        return EXIT_USAGE;
    }
    if (cl.help) {
        std::cout << USAGE << "\n" << help();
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
    if (!options.annotateDir.empty()) {
        const std::string why = ensureDirectory(options.annotateDir);
        if (!why.empty()) {
            std::cerr << "quorvane-read: --annotate: cannot make the directory '" << options.annotateDir
                      << "': " << why << "\n";
            options.annotateDir.clear();
            failed = true;
        }
    }
    // OpenCV's own messages (a codec's warnings) would mix with ours.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const std::vector<qr::Input> inputs = qr::expandDirectories(cl.files);
    const std::vector<std::string> stems = annotationStems(inputs, options.annotateDir);
    std::vector<qr::FileResult> results;
    qr::Summary total;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        qr::FileResult result = readInput(inputs[i], i, inputs.size(), options, stems[i], terminal, failed);
        total.add(result.summary);
        results.push_back(std::move(result));
    }
    if (options.json) {
        qr::writeJson(std::cout, results, total, options.refreshHz);
    } else {
        qr::writeTable(std::cout, results, total, options.refreshHz);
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
