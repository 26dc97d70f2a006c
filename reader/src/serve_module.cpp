// The module of quorvane-read --serve (see serve.h): the web server, its
// page, the uploads and their temporary folder, the address's QR code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "serve.h"
#include "web_page.h"

namespace {

using quorvane::ServeReader;
using quorvane::ServeSettings;

// A request that sends nothing for this long is given up, so that a phone
// that left the network does not hold a thread.
constexpr time_t READ_TIMEOUT_S = 30;
constexpr time_t WRITE_TIMEOUT_S = 30;
constexpr time_t KEEP_ALIVE_S = 5;
// Threads beside the uploads', for the page, the pictures and the session.
constexpr int OTHER_REQUESTS = 8;
// The token's random bytes: 128 bits, too many to guess.
constexpr std::size_t TOKEN_BYTES = 16;
// A name shown for an upload keeps this many bytes at most.
constexpr std::size_t MAX_NAME_BYTES = 120;
// How long a stop waits for the answers under way: a photo's reading.
constexpr auto STOP_GRACE = std::chrono::seconds(3);
// How often the signal thread looks whether the server has ended.
constexpr auto SIGNAL_POLL = std::chrono::milliseconds(200);
// The QR code's quiet zone, in modules, as the standard asks.
constexpr int QR_MARGIN = 4;

// What an HTTP answer says beside the body.
constexpr int FORBIDDEN = 403;
constexpr int NOT_FOUND = 404;
constexpr int TOO_LARGE = 413;
constexpr int BUSY = 503;
constexpr int BAD_REQUEST = 400;
constexpr int SERVER_ERROR = 500;

// The page may fetch nothing but from this server: no other host, no
// frame, no plug-in.
const char* const CONTENT_POLICY =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src 'self' blob:; connect-src 'self'; form-action 'none'; frame-ancestors 'none'; "
    "base-uri 'none'";

std::string randomToken() {
    std::array<unsigned char, TOKEN_BYTES> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno != EINTR) {
            return {};
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    static const char* const HEX = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 0xF];
    }
    return token;
}

// Compares in a time that does not depend on where they differ.
bool sameToken(const std::string& given, const std::string& token) {
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        differ |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    }
    return differ == 0;
}

// The name an upload is shown as: the client's name without any folder,
// control character or excess length. Never used for a file.
std::string shownName(const std::string& given, int id) {
    std::string name = given.substr(given.find_last_of("/\\") == std::string::npos
                                        ? 0
                                        : given.find_last_of("/\\") + 1);
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char c) {
                                  const auto u = static_cast<unsigned char>(c);
                                  return u < 0x20 || u == 0x7F;
                              }),
               name.end());
    if (name.size() > MAX_NAME_BYTES) {
        std::size_t cut = MAX_NAME_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a UTF-8 character
        }
        name.resize(cut);
    }
    if (name.empty() || name == "." || name == "..") {
        name = "upload-" + std::to_string(id);
    }
    return name;
}

// The uploads received at once, counted while one is held.
class UploadSlot {
public:
    UploadSlot(std::atomic<int>& count, int max) : count_(count), held_(++count_ <= max) {}
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;
    ~UploadSlot() { --count_; }
    bool held() const { return held_; }

private:
    std::atomic<int>& count_;
    bool held_;
};

// An upload being written into the temporary folder: nothing is written
// until its first bytes say which size limit it has. The file goes with
// this object, once read or given up.
class UploadFile {
public:
    UploadFile(std::string path, std::int64_t declared, const ServeSettings& settings, const ServeReader& reader)
        : path_(std::move(path)), declared_(declared), settings_(settings), reader_(reader) {}
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
    ~UploadFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink(path_.c_str());  // read, or given up
    }

    // Takes the next bytes; false to stop receiving (too large, or the
    // file cannot be written).
    bool add(const char* data, std::size_t length) {
        if (fd_ < 0) {
            const std::size_t take = std::min(length, reader_.headBytes - std::min(reader_.headBytes, head_.size()));
            head_.insert(head_.end(), data, data + take);
            data += take;
            length -= take;
            if (head_.size() < reader_.headBytes) {
                return true;
            }
            if (!start()) {
                return false;
            }
        }
        return write(data, length);
    }

    // The body has ended: writes a short one too. False when it cannot.
    bool finish() {
        if (fd_ < 0 && !start()) {
            return false;
        }
        if (close(fd_) != 0) {
            failed_ = true;
        }
        fd_ = -1;
        return !failed_;
    }

    bool tooLarge() const { return tooLarge_; }
    const std::string& path() const { return path_; }

private:
    bool start() {
        limit_ = reader_.isVideo(head_) ? settings_.maxVideoBytes : settings_.maxPhotoBytes;
        if (declared_ > limit_ || static_cast<std::int64_t>(head_.size()) > limit_) {
            tooLarge_ = true;
            return false;
        }
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd_ < 0) {
            failed_ = true;
            return false;
        }
        return write(reinterpret_cast<const char*>(head_.data()), head_.size());
    }

    bool write(const char* data, std::size_t length) {
        written_ += static_cast<std::int64_t>(length);
        if (written_ > limit_) {
            tooLarge_ = true;
            return false;
        }
        while (length > 0) {
            const ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failed_ = true;
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string path_;
    std::int64_t declared_;
    const ServeSettings& settings_;
    const ServeReader& reader_;
    std::vector<std::uint8_t> head_;
    std::int64_t limit_ = 0;
    std::int64_t written_ = 0;
    int fd_ = -1;
    bool tooLarge_ = false;
    bool failed_ = false;
};

// The private folder of the uploads and their pictures, removed with all
// it holds at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/quorvane-read-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {  // mode 0700
            path_ = pattern;
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Address {
    std::string text;
    std::string interface;
    bool privateLan = false;
    bool virtualInterface = false;
};

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool isPrivate(std::uint32_t ip) {
    return (ip >> 24) == 10 || (ip >> 20) == ((172U << 4) | 1U) || (ip >> 16) == ((192U << 8) | 168U);
}

// Interfaces of containers and virtual machines, whose private addresses
// a phone does not reach: the code shows another one when there is one.
bool isVirtual(const std::string& interface) {
    for (const char* prefix : {"docker", "br-", "virbr", "veth", "lxc", "lxd", "podman", "cni", "vmnet", "vboxnet"}) {
        if (interface.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// This machine's IPv4 addresses other than the loopback: private LAN
// addresses first, those of virtual interfaces after the others.
std::vector<Address> networkAddresses() {
    std::vector<Address> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) != 0 ||
            (a->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        sockaddr_in in{};
        std::memcpy(&in, a->ifa_addr, sizeof in);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size()) != nullptr) {
            const std::string name = a->ifa_name != nullptr ? a->ifa_name : "";
            found.push_back({text.data(), name, isPrivate(ntohl(in.sin_addr.s_addr)), isVirtual(name)});
        }
    }
    freeifaddrs(list);
    std::stable_sort(found.begin(), found.end(), [](const Address& a, const Address& b) {
        return std::make_pair(a.virtualInterface, !a.privateLan) < std::make_pair(b.virtualInterface, !b.privateLan);
    });
    return found;
}

// The QR code of `text` in the terminal, two rows of modules a line, dark
// on light whatever the terminal's colours when it is one.
std::string qrCode(const std::string& text, bool terminal) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) {
        return {};
    }
    const int size = code->width + 2 * QR_MARGIN;
    const auto dark = [&](int x, int y) {
        x -= QR_MARGIN;
        y -= QR_MARGIN;
        return x >= 0 && y >= 0 && x < code->width && y < code->width &&
               (code->data[y * code->width + x] & 1) != 0;
    };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        out += terminal ? "\x1b[30;107m" : "";
        for (int x = 0; x < size; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < size && dark(x, y + 1);
            out += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        out += terminal ? "\x1b[0m\n" : "\n";
    }
    QRcode_free(code);
    return out;
}

std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "ADDRESS:PORT" for a URL, an IPv6 address in brackets.
std::string hostPort(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

class Server {
public:
    Server(const ServeSettings& settings, const ServeReader& reader, std::string token, std::string folder)
        : settings_(settings), reader_(reader), token_(std::move(token)), folder_(std::move(folder)) {
        const int threads = settings.maxUploads + OTHER_REQUESTS;
        http_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        // SO_REUSEADDR alone, for a restart at once on the same port; not
        // cpp-httplib's SO_REUSEPORT, which would let a second server share
        // the port, and its requests.
        http_.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        http_.set_read_timeout(READ_TIMEOUT_S);
        http_.set_write_timeout(WRITE_TIMEOUT_S);
        http_.set_keep_alive_timeout(KEEP_ALIVE_S);
        http_.set_payload_max_length(static_cast<std::size_t>(std::max(settings.maxPhotoBytes, settings.maxVideoBytes)));
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (sameToken(req.get_param_value("token"), token_)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            refuse(res, FORBIDDEN, "this address needs its token: open the address quorvane-read printed");
            return httplib::Server::HandlerResponse::Handled;
        });
        http_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(WEB_PAGE, sizeof WEB_PAGE - 1, "text/html; charset=utf-8");
        });
        http_.Get("/limits", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"max_photo_bytes\":" + std::to_string(settings_.maxPhotoBytes) +
                                ",\"max_video_bytes\":" + std::to_string(settings_.maxVideoBytes) + "}",
                            "application/json");
        });
        http_.Get("/session.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"quorvane-read.json\"");
            res.set_content(reader_.session(), "application/json");
        });
        http_.Get(R"(/picture/(\d{1,9}))", [this](const httplib::Request& req, httplib::Response& res) {
            picture(req, res);
        });
        http_.Post("/read", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& content) { upload(req, res, content); });
        http_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", CONTENT_POLICY);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("Cache-Control", "no-store");
        });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                res.set_content(std::to_string(res.status) + "\n", "text/plain");
            }
        });
    }

    // Binds; the port bound, or -1.
    int bind() {
        const std::string host = settings_.address.empty() ? "0.0.0.0" : settings_.address;
        if (settings_.port == 0) {
            return http_.bind_to_any_port(host);
        }
        return http_.bind_to_port(host, settings_.port) ? settings_.port : -1;
    }

    bool listen() { return http_.listen_after_bind(); }
    void stop() { http_.stop(); }

private:
    static void refuse(httplib::Response& res, int status, const std::string& why) {
        res.status = status;
        res.set_header("Connection", "close");
        res.set_content(why + "\n", "text/plain; charset=utf-8");
    }

    void picture(const httplib::Request& req, httplib::Response& res) {
        std::string path;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = pictures_.find(std::stoi(req.matches[1]));
            if (found != pictures_.end()) {
                path = found->second;
            }
        }
        if (path.empty()) {
            refuse(res, NOT_FOUND, "no such picture");
            return;
        }
        const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
        res.set_content(fileContent(path), png ? "image/png" : "image/jpeg");
    }

    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
        const UploadSlot slot(uploads_, settings_.maxUploads);
        if (!slot.held()) {
            res.set_header("Retry-After", "5");
            refuse(res, BUSY, "too many uploads at once; try again");
            return;
        }
        std::int64_t declared = -1;
        if (req.has_header("Content-Length")) {
            declared = std::strtoll(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        }
        if (declared > std::max(settings_.maxPhotoBytes, settings_.maxVideoBytes)) {
            refuse(res, TOO_LARGE, "the file is larger than this server takes");
            return;
        }
        const int id = ++lastId_;
        UploadFile file(folder_ + "/" + std::to_string(id), declared, settings_, reader_);
        const bool received = content([&](const char* data, std::size_t length) { return file.add(data, length); });
        if (file.tooLarge()) {
            refuse(res, TOO_LARGE,
                   "the file is larger than this server takes: " +
                       std::to_string(settings_.maxPhotoBytes / quorvane::MEGABYTE) + " MB for a photo, " +
                       std::to_string(settings_.maxVideoBytes / quorvane::MEGABYTE) + " MB for a video");
            return;
        }
        if (!received || !file.finish()) {
            refuse(res, received ? SERVER_ERROR : BAD_REQUEST, "the upload did not arrive whole");
            return;
        }
        const std::string name = shownName(req.get_param_value("name"), id);
        const std::string url = "picture/" + std::to_string(id);
        std::string written;
        std::string answer;
        try {
            answer = reader_.read(file.path(), name, folder_ + "/" + std::to_string(id) + "-read", url, written);
        } catch (const std::exception& e) {
            std::cerr << "quorvane-read: " << name << ": " << e.what() << "\n";
            refuse(res, SERVER_ERROR, std::string("cannot read it: ") + e.what());
            return;
        }
        if (!written.empty()) {
            const std::lock_guard<std::mutex> lock(mutex_);
            pictures_[id] = written;
        }
        res.set_content(answer, "application/json");
    }

    const ServeSettings& settings_;
    const ServeReader& reader_;
    const std::string token_;
    const std::string folder_;
    httplib::Server http_;
    std::atomic<int> uploads_{0};
    std::atomic<int> lastId_{0};
    std::mutex mutex_;
    std::map<int, std::string> pictures_;  // upload -> its picture's file
};

// Prints where the page is, and the QR code of the address a phone on the
// local network reaches it at.
void announce(const ServeSettings& settings, int port, const std::string& token, const std::string& folder) {
    std::vector<Address> hosts;
    if (settings.address.empty() || settings.address == "0.0.0.0") {
        hosts = networkAddresses();
        if (hosts.empty()) {
            std::cout << "No network address found: only this computer can open the page.\n";
            hosts.push_back({"127.0.0.1", "", false, false});
        }
    } else {
        hosts.push_back({settings.address, "", false, false});
    }
    // The first private LAN address, else the first of all.
    const auto first = std::find_if(hosts.begin(), hosts.end(), [](const Address& a) { return a.privateLan; });
    const std::string qrHost = first != hosts.end() ? first->text : hosts.front().text;
    const std::string path = "/?token=" + token;
    std::cout << "quorvane-read serves its page at " << (hosts.size() > 1 ? "these addresses" : "this address")
              << "; open it on the phone, on the same network:\n";
    for (const Address& host : hosts) {
        std::cout << "  http://" << hostPort(host.text, port) << path
                  << (host.interface.empty() ? "" : "  (" + host.interface + ")") << "\n";
    }
    std::cout << "or scan this code of http://" << hostPort(qrHost, port) << path << ":\n"
              << qrCode("http://" + hostPort(qrHost, port) + path, isatty(STDOUT_FILENO) != 0)
              << "Ctrl-C stops it.\n";
    std::cout.flush();
    std::cerr << "quorvane-read: the uploads are kept in " << folder << " until it stops\n";
}

// Ends the program at once by `signal`, with the folder removed: for the
// requests still under way after STOP_GRACE (a phone gone quiet mid-upload
// would hold the server up to its read timeout).
void endNow(int signal, const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::cerr << "quorvane-read: stopped, its requests under way cut off; " << folder << " removed\n";
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);  // ends the program
}

// Listens until one of `stopping` comes: its number, 0 when the server
// ended of itself, -1 when it failed.
int listenUntilSignal(Server& server, const sigset_t& stopping, const std::string& folder) {
    std::atomic<bool> ended{false};
    std::atomic<int> caught{0};
    std::thread watcher([&] {
        const timespec poll{0, std::chrono::nanoseconds(SIGNAL_POLL).count()};
        while (!ended && caught == 0) {
            const int s = sigtimedwait(&stopping, nullptr, &poll);
            caught = s > 0 ? s : 0;
        }
        // Again until it has stopped: a signal may come before it listens.
        const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
        while (!ended) {
            server.stop();
            if (std::chrono::steady_clock::now() > deadline) {
                endNow(caught, folder);
            }
            std::this_thread::sleep_for(SIGNAL_POLL / 4);
        }
    });
    const bool listened = server.listen();
    ended = true;
    watcher.join();
    if (caught != 0) {
        return caught;
    }
    return listened ? 0 : -1;
}

// Serves with its uploads in `folder`; as listenUntilSignal.
int serveIn(const ServeSettings& settings, const ServeReader& reader, const std::string& folder,
            const sigset_t& stopping) {
    const std::string token = randomToken();
    if (token.empty()) {
        std::cerr << "quorvane-read: --serve: no random bytes for the token: " << std::strerror(errno) << "\n";
        return -1;
    }
    Server server(settings, reader, token, folder);
    const int port = server.bind();
    if (port < 0) {
        const std::string host = settings.address.empty() ? "0.0.0.0" : settings.address;
        std::cerr << "quorvane-read: --serve: cannot listen on " << hostPort(host, settings.port) << ": "
                  << std::strerror(errno) << "\n";
        return -1;
    }
    announce(settings, port, token, folder);
    return listenUntilSignal(server, stopping, folder);
}

int serveUntilStopped(const ServeSettings& settings, const ServeReader& reader) {
    // Every thread of the server is made with these blocked; one thread
    // takes them, and stops the server.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopping, s);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stopping, &before);
    // A client that goes away mid-answer must not end the program.
    struct sigaction ignorePipe {};
    ignorePipe.sa_handler = SIG_IGN;
    struct sigaction pipeBefore {};
    sigaction(SIGPIPE, &ignorePipe, &pipeBefore);

    int status = -1;
    std::string removed;
    {
        const TemporaryFolder folder;
        if (folder.path().empty()) {
            std::cerr << "quorvane-read: --serve: cannot make a temporary folder: " << std::strerror(errno) << "\n";
        } else {
            status = serveIn(settings, reader, folder.path(), stopping);
            removed = folder.path();
        }
    }
    if (!removed.empty()) {
        std::cerr << "quorvane-read: stopped; " << removed << " removed\n";
    }
    sigaction(SIGPIPE, &pipeBefore, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quorvane_read_serve(const quorvane::ServeSettings* settings,
                                                                          const quorvane::ServeReader* reader) {
    try {
        return serveUntilStopped(*settings, *reader);
    } catch (const std::exception& e) {
        std::cerr << "quorvane-read: --serve: " << e.what() << "\n";
        return -1;
    }
}
