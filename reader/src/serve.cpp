// The program's side of --serve (serve.h): what the server receives is read
// here, with the library, into the command line's own JSON document and
// annotation.
#include "serve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "annotate.h"
#include "files.h"
#include "json.h"
#include "module.h"
#include "quorvane/read.h"
#include "report.h"

namespace quorvane {
namespace {

// The readings of a session, what its page lists and downloads.
struct Session {
    // One reading at a time: each takes every core, and a large photo up
    // to a gigabyte.
    std::mutex mutex;
    std::vector<FileResult> files;
    Summary total;
};

// Every reason the result's readings and screens give, with its advice.
void writeAdvice(std::ostream& out, const FileResult& result) {
    std::set<Reason> reasons;
    for (const Reading& r : result.readings) {
        if (r.refusal) {
            reasons.insert(r.refusal->reason);
        }
        for (const ScreenResult& s : r.screens) {
            if (s.refusal) {
                reasons.insert(s.refusal->reason);
            }
        }
    }
    out << '{';
    bool first = true;
    for (const Reason reason : reasons) {
        out << (first ? "" : ",");
        writeJsonString(out, reasonName(reason));
        out << ':';
        writeJsonString(out, advice(reason));
        first = false;
    }
    out << '}';
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A line on standard error for each upload read.
std::string logLine(const FileResult& result) {
    if (!result.error.empty()) {
        return result.error;
    }
    if (result.kind == "photo" && result.readings.size() == 1) {
        return describeReading(result.readings.front());
    }
    return result.kind + ", " + counted(static_cast<long long>(result.summary.used()), "reading") + " used of " +
           std::to_string(result.readings.size());
}

}  // namespace

int serve(const ServeSettings& settings, const ServeReader& reader) {
    std::string error;
    void* symbol = moduleEntry("serve.so", QUORVANE_SERVE_SYMBOL, error);
    if (symbol == nullptr) {
        std::cerr << "quorvane-read: --serve: " << error << "\n";
        return -1;
    }
    return reinterpret_cast<QuorvaneServe>(symbol)(&settings, &reader);
}

int serveReadings(const ServeSettings& settings, const Settings& readSettings) {
    Session session;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    ServeReader reader;
    reader.headBytes = HEAD_BYTES;
    reader.isVideo = [](const std::vector<std::uint8_t>& head) { return sniff(head).kind == FileKind::Video; };
    reader.read = [&](const std::string& path, const std::string& name, const std::string& pictureStem,
                      const std::string& pictureUrl, std::string& picture) {
        const std::lock_guard<std::mutex> lock(session.mutex);
        cv::Mat photo;
        // A video's frames counted on a terminal, as the command line does.
        Progress progress;
        if (terminal) {
            progress = [&name](long done, long all) {
                std::fprintf(stderr, "\r%s: frame %ld of %ld", name.c_str(), done, all);
                std::fflush(stderr);
            };
        }
        FileResult result = read(path, readSettings, progress, &photo);
        if (terminal && result.kind == "video") {
            std::fprintf(stderr, "\n");
        }
        result.path = name;
        const std::string unwritten = writeAnnotation(result, photo, pictureStem);
        if (!unwritten.empty()) {
            std::cerr << "quorvane-read: " << name << ": " << unwritten << "\n";
        }
        for (const char* extension : {".jpg", ".png"}) {
            if (isFile(pictureStem + extension)) {
                picture = pictureStem + extension;
            }
        }
        std::cerr << "quorvane-read: " << name << ": " << logLine(result) << "\n";
        session.total.add(result.summary);
        std::ostringstream out;
        out << "{\"picture\":";
        if (picture.empty()) {
            out << "null";
        } else {
            writeJsonString(out, pictureUrl);
        }
        out << ",\"advice\":";
        writeAdvice(out, result);
        out << ",\n\"document\":";
        writeJson(out, {result}, result.summary, readSettings.refreshHz);
        out << ",\"session\":";
        writeJson(out, {}, session.total, readSettings.refreshHz);
        out << "}\n";
        session.files.push_back(std::move(result));
        return out.str();
    };
    reader.session = [&] {
        const std::lock_guard<std::mutex> lock(session.mutex);
        std::ostringstream out;
        writeJson(out, session.files, session.total, readSettings.refreshHz);
        return out.str();
    };
    return serve(settings, reader);
}

}  // namespace quorvane
