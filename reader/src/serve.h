// quorvane-read --serve: a small web server on the local network whose page
// lets a phone photograph (or film) the two screens and upload the pictures,
// which are read here exactly as the command line reads files.
//
// The HTTP server (cpp-httplib, which brings OpenSSL, zlib and Brotli) and
// the QR code (libqrencode) live in a module of their own, serve.so beside
// video.so, that the program loads only for --serve: a run on photos never
// loads them. The module does the network, the uploads and the temporary
// folder; what it receives it hands back to the program through ServeReader,
// which reads it with the library and writes its JSON and its picture with
// the command line's own code (serve.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input.h"

namespace quorvane {

struct Settings;  // quorvane/read.h

inline constexpr std::int64_t MEGABYTE = std::int64_t{1024} * 1024;
// Minutes of a phone's 240 fps slow motion fit in 4 GB.
inline constexpr std::int64_t DEFAULT_MAX_VIDEO_BYTES = 4096 * MEGABYTE;
// A phone sends one file at a time; a few more leave room for a second
// phone, or a retry while a broken upload times out.
inline constexpr int DEFAULT_MAX_UPLOADS = 4;

// What --serve and its limits ask for.
struct ServeSettings {
    std::string address;  // empty: every interface
    int port = 0;         // 0: any free port
    std::int64_t maxPhotoBytes = MAX_PHOTO_BYTES;
    std::int64_t maxVideoBytes = DEFAULT_MAX_VIDEO_BYTES;
    int maxUploads = DEFAULT_MAX_UPLOADS;  // uploads received at once
};

// What the server asks of the program. Each is called from the server's
// threads, any number at once.
struct ServeReader {
    // Bytes of an upload's start that isVideo needs.
    std::size_t headBytes = 0;
    // Whether an upload that starts with `head` is a video, which gets the
    // video's size limit; anything else gets the photo's.
    std::function<bool(const std::vector<std::uint8_t>& head)> isVideo;
    // Reads the upload at `path`, named `name` in what is shown, and
    // writes its picture at `pictureStem` (+ .jpg or .png). Gives the
    // answer's JSON object and sets `picture` to the file written (empty
    // when none); `pictureUrl` is where the server will serve it.
    std::function<std::string(const std::string& path, const std::string& name,
                              const std::string& pictureStem, const std::string& pictureUrl,
                              std::string& picture)>
        read;
    // The session's readings so far, as one --json document.
    std::function<std::string()> session;
};

// Serves until SIGINT, SIGTERM or SIGHUP; removes its temporary folder.
// The status the program ends with: 0, the signal's number when one ended
// it, or -1 when the server could not start (the message is on standard
// error already).
int serve(const ServeSettings& settings, const ServeReader& reader);

// Serves, reading each upload with `readSettings` into the session's
// readings, each in milliseconds at its own refresh.
int serveReadings(const ServeSettings& settings, const Settings& readSettings);

}  // namespace quorvane

// The module's one entry point, as serve() above; never throws.
extern "C" {
using QuorvaneServe = int (*)(const quorvane::ServeSettings* settings, const quorvane::ServeReader* reader);
}
#define QUORVANE_SERVE_SYMBOL "quorvane_read_serve"
