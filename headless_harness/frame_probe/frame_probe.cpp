// Quorvane frame probe: a shared library that the headless harness preloads
// into the real, unmodified Quorvane programs (LD_PRELOAD) to record exactly
// what they present, frame by frame. It is never linked into the programs.
// It only records: what a frame must show is judged by the harness's oracle
// (headless_harness/oracle.py), from these records.
//
// It wraps a few GLUT, OpenGL and Xlib entry points, records what it sees and
// then calls the real function (found with dlsym(RTLD_NEXT, ...)):
//
//   glutSwapBuffers      counts frames (frame n is the n-th swap, from 1) and,
//                        before the real swap, reads back the frame just
//                        composed (GL_BACK) when asked to.
//   glutGet              answers GLUT_ELAPSED_TIME from a scripted clock when
//                        one is given; every other query goes to GLUT.
//   glRasterPos2i,
//   glutBitmapCharacter  record the texts drawn in each frame, with their
//                        raster position, raster colour and font.
//   glutKeyboardFunc     registers a trampoline that logs each key (with the
//                        frame it arrives in) before the program's callback.
//   glutDisplayFunc,
//   glutIdleFunc         register trampolines, so that a frame composed by
//                        the display callback (an expose) is logged.
//   glutReshapeFunc, glutMouseFunc, glutMotionFunc, glutPassiveMotionFunc,
//   glutSpecialFunc, glutKeyboardUpFunc, glutSpecialUpFunc,
//   glutVisibilityFunc, glutEntryFunc, glutTimerFunc
//                        are logged when called (register WHAT POINTER).
//   glClearColor, glClearDepth, glEnable, glDisable, glBlendFunc, glClear,
//   glViewport, glMatrixMode, glLoadIdentity, gluOrtho2D, glBegin, glEnd,
//   glVertex2f, glColor3f, glColor4f, glFlush
//                        are traced, when asked, in the order the program
//                        calls them (QUORVANE_PROBE_TRACE).
//   glutInitDisplayMode, glutGameModeString, glutGameModeGet,
//   glutEnterGameMode, glutCreateWindow, XCreateWindow, XCreateSimpleWindow
//                        are logged, so a test can tell which mode was asked
//                        for and whether any window was ever created.
//
// Environment (all optional):
//
//   QUORVANE_PROBE_DIR        Directory for every file below. Without it
//                             nothing is written.
//   QUORVANE_PROBE_CAPTURE    Frames to read back, e.g. "1,2,60,61,121" or
//                             "1-3,60". Each is written as
//                             frame-NNNNNNNN.ppm (binary PPM, the whole
//                             window, top row first, 8 bits per channel as
//                             glReadPixels(GL_RGB, GL_UNSIGNED_BYTE) gives
//                             them) and frame-NNNNNNNN.txt (the texts drawn
//                             in that frame, see below). Both appear
//                             atomically (written, then renamed).
//   QUORVANE_PROBE_CAPTURE_KEYS
//                             "1": also read back the first frame composed
//                             after each key callback returned, as
//                             key-K-frame-NNNNNNNN.ppm/.txt (K counts keys
//                             from 1).
//   QUORVANE_PROBE_CLOCK      Scripted GLUT elapsed time, by frame:
//                             "FRAME:MS[+STEP],FRAME:MS[+STEP],...". In
//                             frame n the answer is MS + (n - FRAME) * STEP
//                             of the last entry with FRAME <= n (STEP
//                             defaults to 0); before the first entry it is
//                             0. Without it GLUT's own clock answers.
//   QUORVANE_PROBE_FOLLOW     "1": record every frame cheaply, in
//                             follow.log (below): one row of the picture
//                             (QUORVANE_PROBE_FOLLOW_ROW), the texts drawn
//                             and the elapsed time the program was answered.
//                             A summary is written at exit.
//   QUORVANE_PROBE_FOLLOW_ROW Picture row (pixel coordinates, top row 0,
//                             counted in the viewport) that follow mode
//                             reads back; default 100.
//   QUORVANE_PROBE_TRACE      N: log the traced OpenGL calls the program makes
//                             from start-up until frame N has been composed,
//                             as "gl ..." events (see below). Calls that
//                             GLUT makes inside the buffer swap are left out.
//   QUORVANE_PROBE_QUIT_AFTER N: after the N-th frame has been swapped, call
//                             the program's keyboard callback with 'q', as
//                             GLUT would for a key press. Should the program
//                             not end then, the probe logs "quit-ignored N"
//                             and ends the process with status 70.
//
// Files in QUORVANE_PROBE_DIR:
//
//   probe.log     One event per line, written as it happens:
//                   start pid=P
//                   display-mode M
//                   game-mode-string S
//                   game-mode-get Q R
//                   enter-game-mode R
//                   create-window TITLE
//                   x-create-window W H          (also x-create-simple-window)
//                   first-frame window=WxH viewport=X,Y,W,H bits=R,G,B,A
//                   register WHAT POINTER        (display, idle, keyboard,
//                                                 reshape, mouse, timer, ...)
//                   display-frame N              (frame N came from the
//                                                 display callback)
//                   key CODE frame=N             (N: frames swapped so far)
//                   key-returned CODE
//                   capture N PATH
//                   quit-ignored N               (QUIT_AFTER: q returned)
//                   gl NAME ARGS...              (trace: one traced call;
//                                                 enums in hex, floats %g;
//                                                 glVertex2f calls are
//                                                 counted, not listed:
//                                                 "gl glEnd vertices=N")
//                   gl swap N                    (trace: frame N swapped)
//   frame-*.txt   One line per text drawn in the frame:
//                   text X Y WX WY R G B A FONT "TEXT"
//                 X Y: the arguments of the last glRasterPos2i (or "- -"),
//                 WX WY: the window raster position when the first character
//                 was drawn, R G B A: the raster colour then, FONT: 8x13 for
//                 GLUT_BITMAP_8_BY_13, else "other".
//   follow.log    Follow mode, one record per frame:
//                   frame N ms=T y=Y row=X:R,G,B;X:R,G,B;... texts=same|K
//                 T: the first elapsed time the program was answered in the
//                 frame ("-" if it asked none); Y: the picture row read
//                 back (QUORVANE_PROBE_FOLLOW_ROW); row: that row as
//                 runs of equal pixels, each from column X on; texts=same:
//                 the texts are those of the frame before, else K "text"
//                 lines follow, as in frame-*.txt.
//   summary.txt   Follow mode, at process exit:
//                   frames=N seconds=S fps=R
#include <GL/gl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// The GLUT and Xlib entry points, declared here so that this library needs
// neither header (and none of their macros).
extern "C" {
void glutSwapBuffers();
int glutGet(GLenum query);
void glutBitmapCharacter(void* font, int character);
void glutKeyboardFunc(void (*callback)(unsigned char, int, int));
void glutDisplayFunc(void (*callback)());
void glutIdleFunc(void (*callback)());
void glutReshapeFunc(void (*callback)(int, int));
void glutMouseFunc(void (*callback)(int, int, int, int));
void glutMotionFunc(void (*callback)(int, int));
void glutPassiveMotionFunc(void (*callback)(int, int));
void glutSpecialFunc(void (*callback)(int, int, int));
void glutKeyboardUpFunc(void (*callback)(unsigned char, int, int));
void glutSpecialUpFunc(void (*callback)(int, int, int));
void glutVisibilityFunc(void (*callback)(int));
void glutEntryFunc(void (*callback)(int));
void glutTimerFunc(unsigned int millis, void (*callback)(int), int value);
void glutInitDisplayMode(unsigned int mode);
void glutGameModeString(const char* string);
int glutGameModeGet(GLenum query);
int glutEnterGameMode();
int glutCreateWindow(const char* title);
void glRasterPos2i(GLint x, GLint y);
void gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top);
unsigned long XCreateWindow(void* display, unsigned long parent, int x, int y, unsigned int width,
                            unsigned int height, unsigned int borderWidth, int depth,
                            unsigned int windowClass, void* visual, unsigned long valueMask,
                            void* attributes);
unsigned long XCreateSimpleWindow(void* display, unsigned long parent, int x, int y,
                                  unsigned int width, unsigned int height,
                                  unsigned int borderWidth, unsigned long border,
                                  unsigned long background);
}

namespace {

constexpr GLenum GLUT_ELAPSED_TIME_QUERY = 700;
constexpr GLenum GLUT_WINDOW_WIDTH_QUERY = 102;
constexpr GLenum GLUT_WINDOW_HEIGHT_QUERY = 103;

template <typename F>
F realFunction(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    if (p == nullptr) {
        std::fprintf(stderr, "frame probe: %s not found\n", name);
        std::abort();
    }
    F f;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

struct ClockEntry {
    long frame;
    long ms;
    long step;
};

struct TextRun {
    bool haveArgs = false;
    int x = 0, y = 0;           // glRasterPos2i arguments
    float wx = 0, wy = 0;       // window raster position at the first character
    float colour[4] = {0, 0, 0, 0};
    bool font8x13 = true;
    bool started = false;       // first character seen
    std::string text;
};

struct Probe {
    bool initialised = false;
    std::string dir;
    FILE* log = nullptr;

    std::vector<long> captures;  // sorted frame numbers
    bool captureKeys = false;
    bool captureNext = false;    // a key callback returned: capture the next frame
    int keyCaptureIndex = 0;

    bool scriptedClock = false;
    std::vector<ClockEntry> clock;

    bool follow = false;
    int followRow = 100;
    FILE* followLog = nullptr;
    std::string lastTexts;       // the texts of the frame before, as recorded
    long quitAfter = 0;

    long traceFrames = 0;        // trace the calls until this frame is composed
    bool inRealSwap = false;     // GLUT's own calls inside the swap are not traced
    long traceVertices = 0;      // glVertex2f calls since the last glBegin

    long frames = 0;             // frames swapped so far
    bool firstFrameLogged = false;

    // Texts of the frame being composed.
    std::vector<TextRun> texts;
    bool rasterArgsPending = false;
    int pendingX = 0, pendingY = 0;

    // The first elapsed time the program was answered in this frame.
    bool elapsedAskedThisFrame = false;
    int elapsedAnswer = 0;

    timespec started{};
    timespec lastSwap{};

    void (*programKeyboard)(unsigned char, int, int) = nullptr;
    void (*programDisplay)() = nullptr;
    void (*programIdle)() = nullptr;
    bool inDisplayCallback = false;
    void* font8x13 = nullptr;

    std::vector<unsigned char> row;
    std::vector<unsigned char> image;
};

Probe probe;

void logLine(const char* format, ...) {
    if (probe.log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(probe.log, format, args);
    va_end(args);
    std::fputc('\n', probe.log);
    std::fflush(probe.log);
}

std::vector<long> parseFrameList(const char* text) {
    std::vector<long> frames;
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            p = end;
        }
        for (long f = first; f <= last; ++f) {
            frames.push_back(f);
        }
        while (*p == ',' || *p == ' ') {
            ++p;
        }
    }
    return frames;
}

std::vector<ClockEntry> parseClock(const char* text) {
    std::vector<ClockEntry> entries;
    const char* p = text;
    while (*p != '\0') {
        ClockEntry e{0, 0, 0};
        char* end = nullptr;
        e.frame = std::strtol(p, &end, 10);
        if (end == p || *end != ':') {
            std::fprintf(stderr, "frame probe: bad QUORVANE_PROBE_CLOCK near \"%s\"\n", p);
            std::exit(71);
        }
        p = end + 1;
        e.ms = std::strtol(p, &end, 10);
        p = end;
        if (*p == '+') {
            e.step = std::strtol(p + 1, &end, 10);
            p = end;
        }
        entries.push_back(e);
        while (*p == ',' || *p == ' ') {
            ++p;
        }
    }
    return entries;
}

double seconds(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) +
           static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

void writeSummary();

void initialise() {
    if (probe.initialised) {
        return;
    }
    probe.initialised = true;
    clock_gettime(CLOCK_MONOTONIC, &probe.started);
    probe.lastSwap = probe.started;
    if (const char* dir = std::getenv("QUORVANE_PROBE_DIR"); dir != nullptr && *dir != '\0') {
        probe.dir = dir;
        const std::string path = probe.dir + "/probe.log";
        probe.log = std::fopen(path.c_str(), "a");
        if (probe.log == nullptr) {
            std::fprintf(stderr, "frame probe: cannot open %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_CAPTURE")) {
        probe.captures = parseFrameList(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_CAPTURE_KEYS")) {
        probe.captureKeys = std::strcmp(c, "1") == 0;
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_CLOCK"); c != nullptr && *c != '\0') {
        probe.scriptedClock = true;
        probe.clock = parseClock(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_FOLLOW")) {
        probe.follow = std::strcmp(c, "1") == 0;
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_FOLLOW_ROW")) {
        probe.followRow = std::atoi(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_TRACE")) {
        probe.traceFrames = std::atol(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_QUIT_AFTER")) {
        probe.quitAfter = std::atol(c);
    }
    probe.font8x13 = dlsym(RTLD_DEFAULT, "glutBitmap8By13");
    logLine("start pid=%ld", static_cast<long>(getpid()));
    if (probe.follow && !probe.dir.empty()) {
        const std::string path = probe.dir + "/follow.log";
        probe.followLog = std::fopen(path.c_str(), "w");
        std::atexit(writeSummary);
    }
}

void writeSummary() {
    if (probe.followLog != nullptr) {
        std::fclose(probe.followLog);
        probe.followLog = nullptr;
    }
    const std::string path = probe.dir + "/summary.txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        const double s = seconds(probe.started, probe.lastSwap);
        std::fprintf(f, "frames=%ld seconds=%.3f fps=%.1f\n", probe.frames, s,
                     s > 0 ? static_cast<double>(probe.frames) / s : 0.0);
        std::fclose(f);
    }
    logLine("summary frames=%ld", probe.frames);
}

// Reads rows [y, y + height) of the back buffer (GL rows, bottom first) as
// RGB bytes, leaving the pixel-store and read-buffer state as it was.
void readBack(int x, int y, int width, int height, std::vector<unsigned char>& out) {
    GLint packAlignment = 4, readBuffer = GL_BACK, packRowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadBuffer(GL_BACK);
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glReadBuffer(static_cast<GLenum>(readBuffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
}

void windowSize(int& width, int& height) {
    static auto realGet = realFunction<int (*)(GLenum)>("glutGet");
    width = realGet(GLUT_WINDOW_WIDTH_QUERY);
    height = realGet(GLUT_WINDOW_HEIGHT_QUERY);
}

// The texts of the frame being composed, one "text ..." line each.
std::string formatTexts() {
    std::string out;
    char field[160];
    for (const TextRun& t : probe.texts) {
        if (t.haveArgs) {
            std::snprintf(field, sizeof field, "text %d %d ", t.x, t.y);
        } else {
            std::snprintf(field, sizeof field, "text - - ");
        }
        out += field;
        std::snprintf(field, sizeof field, "%.3f %.3f %.4f %.4f %.4f %.4f %s \"",
                      static_cast<double>(t.wx), static_cast<double>(t.wy),
                      static_cast<double>(t.colour[0]), static_cast<double>(t.colour[1]),
                      static_cast<double>(t.colour[2]), static_cast<double>(t.colour[3]),
                      t.font8x13 ? "8x13" : "other");
        out += field;
        for (char c : t.text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                std::snprintf(field, sizeof field, "\\x%02x", static_cast<unsigned char>(c));
                out += field;
            } else {
                out += c;
            }
        }
        out += "\"\n";
    }
    return out;
}

void writeTexts(const std::string& path) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    std::fputs(formatTexts().c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

void capture(long frame, const std::string& stem) {
    if (probe.dir.empty()) {
        return;
    }
    int width = 0, height = 0;
    windowSize(width, height);
    readBack(0, 0, width, height, probe.image);
    const std::string path = probe.dir + "/" + stem + ".ppm";
    const std::string tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        const std::size_t stride = static_cast<std::size_t>(width) * 3;
        for (int y = height - 1; y >= 0; --y) {
            std::fwrite(probe.image.data() + static_cast<std::size_t>(y) * stride, 1, stride, f);
        }
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
    writeTexts(probe.dir + "/" + stem + ".txt");
    logLine("capture %ld %s", frame, path.c_str());
}

// Follow mode's record of a frame: one row, read back as runs of equal
// pixels, the elapsed time answered and the texts (when they changed).
void followFrame(long frame) {
    if (probe.followLog == nullptr) {
        return;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2];
    const int glRow = viewport[1] + viewport[3] - 1 - probe.followRow;
    readBack(viewport[0], glRow, width, 1, probe.row);
    FILE* f = probe.followLog;
    if (probe.elapsedAskedThisFrame) {
        std::fprintf(f, "frame %ld ms=%d y=%d row=", frame, probe.elapsedAnswer, probe.followRow);
    } else {
        std::fprintf(f, "frame %ld ms=- y=%d row=", frame, probe.followRow);
    }
    for (int x = 0; x < width; ++x) {
        const unsigned char* p = probe.row.data() + static_cast<std::size_t>(x) * 3;
        if (x == 0 || std::memcmp(p, p - 3, 3) != 0) {
            std::fprintf(f, "%s%d:%d,%d,%d", x == 0 ? "" : ";", x, p[0], p[1], p[2]);
        }
    }
    std::string texts = formatTexts();
    if (texts == probe.lastTexts) {
        std::fputs(" texts=same\n", f);
    } else {
        std::fprintf(f, " texts=%zu\n", probe.texts.size());
        std::fputs(texts.c_str(), f);
        probe.lastTexts = std::move(texts);
    }
}

void firstFrame() {
    GLint bits[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    int width = 0, height = 0;
    windowSize(width, height);
    logLine("first-frame window=%dx%d viewport=%d,%d,%d,%d bits=%d,%d,%d,%d", width, height,
            viewport[0], viewport[1], viewport[2], viewport[3], bits[0], bits[1], bits[2],
            bits[3]);
}

bool wantCapture(long frame) {
    for (long f : probe.captures) {
        if (f == frame) {
            return true;
        }
    }
    return false;
}

void keyTrampoline(unsigned char key, int x, int y) {
    logLine("key %d frame=%ld", static_cast<int>(key), probe.frames);
    if (probe.programKeyboard != nullptr) {
        probe.programKeyboard(key, x, y);
    }
    logLine("key-returned %d", static_cast<int>(key));
    if (probe.captureKeys) {
        probe.captureNext = true;
    }
}

void displayTrampoline() {
    probe.inDisplayCallback = true;
    if (probe.programDisplay != nullptr) {
        probe.programDisplay();
    }
    probe.inDisplayCallback = false;
}

void idleTrampoline() {
    if (probe.programIdle != nullptr) {
        probe.programIdle();
    }
}

// Whether the call being made belongs in the trace: up to and including the
// composition of frame traceFrames, and not from inside GLUT's swap.
bool tracing() {
    initialise();
    return probe.frames < probe.traceFrames && !probe.inRealSwap;
}

template <typename F>
void* pointer(F callback) {
    void* p = nullptr;
    static_assert(sizeof p == sizeof callback, "function and object pointers differ in size");
    std::memcpy(&p, &callback, sizeof p);
    return p;
}

}  // namespace

extern "C" {

void glutSwapBuffers() {
    static auto real = realFunction<void (*)()>("glutSwapBuffers");
    initialise();
    const long frame = probe.frames + 1;
    if (!probe.firstFrameLogged) {
        probe.firstFrameLogged = true;
        firstFrame();
    }
    if (probe.follow) {
        followFrame(frame);
    }
    if (wantCapture(frame)) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "frame-%08ld", frame);
        capture(frame, stem);
    }
    if (probe.captureNext) {
        probe.captureNext = false;
        char stem[48];
        std::snprintf(stem, sizeof stem, "key-%d-frame-%08ld", ++probe.keyCaptureIndex, frame);
        capture(frame, stem);
    }
    if (tracing()) {
        logLine("gl swap %ld", frame);
    }
    probe.inRealSwap = true;
    real();
    probe.inRealSwap = false;
    probe.frames = frame;
    if (probe.inDisplayCallback) {
        logLine("display-frame %ld", frame);
    }
    clock_gettime(CLOCK_MONOTONIC, &probe.lastSwap);
    probe.texts.clear();
    probe.rasterArgsPending = false;
    probe.elapsedAskedThisFrame = false;
    if (probe.quitAfter > 0 && frame == probe.quitAfter) {
        if (probe.programKeyboard != nullptr) {
            keyTrampoline('q', 0, 0);
        }
        logLine("quit-ignored %ld", frame);
        std::exit(70);
    }
}

int glutGet(GLenum query) {
    static auto real = realFunction<int (*)(GLenum)>("glutGet");
    initialise();
    if (query != GLUT_ELAPSED_TIME_QUERY) {
        return real(query);
    }
    int now = 0;
    if (probe.scriptedClock) {
        const long frame = probe.frames + 1;
        long value = 0;
        for (const ClockEntry& e : probe.clock) {
            if (e.frame <= frame) {
                value = e.ms + (frame - e.frame) * e.step;
            }
        }
        now = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    } else {
        now = real(query);
    }
    if (!probe.elapsedAskedThisFrame) {
        probe.elapsedAskedThisFrame = true;
        probe.elapsedAnswer = now;
    }
    return now;
}

void glRasterPos2i(GLint x, GLint y) {
    static auto real = realFunction<void (*)(GLint, GLint)>("glRasterPos2i");
    if (tracing()) {
        logLine("gl glRasterPos2i %d %d", x, y);
    }
    real(x, y);
    probe.rasterArgsPending = true;
    probe.pendingX = x;
    probe.pendingY = y;
}

// Traced OpenGL calls: logged, then passed on unchanged.
#define QUORVANE_PROBE_TRACE_CALL(function, signature, arguments, format, ...) \
    void function signature {                                                  \
        static auto real = realFunction<void (*) signature>(#function);       \
        if (tracing()) {                                                       \
            logLine("gl " #function format, __VA_ARGS__);                      \
        }                                                                      \
        real arguments;                                                        \
    }
QUORVANE_PROBE_TRACE_CALL(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a),
                          (r, g, b, a), " %g %g %g %g", double{r}, double{g}, double{b}, double{a})
QUORVANE_PROBE_TRACE_CALL(glClearDepth, (GLclampd depth), (depth), " %g", depth)
QUORVANE_PROBE_TRACE_CALL(glEnable, (GLenum cap), (cap), " 0x%04X", cap)
QUORVANE_PROBE_TRACE_CALL(glDisable, (GLenum cap), (cap), " 0x%04X", cap)
QUORVANE_PROBE_TRACE_CALL(glBlendFunc, (GLenum source, GLenum destination),
                          (source, destination), " 0x%04X 0x%04X", source, destination)
QUORVANE_PROBE_TRACE_CALL(glClear, (GLbitfield mask), (mask), " 0x%04X", mask)
QUORVANE_PROBE_TRACE_CALL(glViewport, (GLint x, GLint y, GLsizei width, GLsizei height),
                          (x, y, width, height), " %d %d %d %d", x, y, width, height)
QUORVANE_PROBE_TRACE_CALL(glMatrixMode, (GLenum mode), (mode), " 0x%04X", mode)
QUORVANE_PROBE_TRACE_CALL(gluOrtho2D, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top),
                          (left, right, bottom, top), " %g %g %g %g", left, right, bottom, top)
QUORVANE_PROBE_TRACE_CALL(glColor3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b), " %g %g %g",
                          double{r}, double{g}, double{b})
QUORVANE_PROBE_TRACE_CALL(glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a),
                          " %g %g %g %g", double{r}, double{g}, double{b}, double{a})
#undef QUORVANE_PROBE_TRACE_CALL

void glLoadIdentity() {
    static auto real = realFunction<void (*)()>("glLoadIdentity");
    if (tracing()) {
        logLine("gl glLoadIdentity");
    }
    real();
}

void glFlush() {
    static auto real = realFunction<void (*)()>("glFlush");
    if (tracing()) {
        logLine("gl glFlush");
    }
    real();
}

void glBegin(GLenum mode) {
    static auto real = realFunction<void (*)(GLenum)>("glBegin");
    if (tracing()) {
        logLine("gl glBegin 0x%04X", mode);
        probe.traceVertices = 0;
    }
    real(mode);
}

void glVertex2f(GLfloat x, GLfloat y) {
    static auto real = realFunction<void (*)(GLfloat, GLfloat)>("glVertex2f");
    probe.traceVertices += 1;
    real(x, y);
}

void glEnd() {
    static auto real = realFunction<void (*)()>("glEnd");
    if (tracing()) {
        logLine("gl glEnd vertices=%ld", probe.traceVertices);
    }
    real();
}

void glutBitmapCharacter(void* font, int character) {
    static auto real = realFunction<void (*)(void*, int)>("glutBitmapCharacter");
    initialise();
    if (probe.rasterArgsPending || probe.texts.empty()) {
        TextRun run;
        run.haveArgs = probe.rasterArgsPending;
        run.x = probe.pendingX;
        run.y = probe.pendingY;
        probe.texts.push_back(run);
        probe.rasterArgsPending = false;
    }
    TextRun& run = probe.texts.back();
    if (!run.started) {
        run.started = true;
        GLfloat position[4] = {0, 0, 0, 0};
        glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
        run.wx = position[0];
        run.wy = position[1];
        glGetFloatv(GL_CURRENT_RASTER_COLOR, run.colour);
    }
    if (font != probe.font8x13) {
        run.font8x13 = false;
    }
    run.text.push_back(static_cast<char>(character));
    real(font, character);
}

void glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
    static auto real = realFunction<void (*)(void (*)(unsigned char, int, int))>("glutKeyboardFunc");
    initialise();
    logLine("register keyboard %p", pointer(callback));
    probe.programKeyboard = callback;
    real(callback != nullptr ? keyTrampoline : nullptr);
}

void glutDisplayFunc(void (*callback)()) {
    static auto real = realFunction<void (*)(void (*)())>("glutDisplayFunc");
    initialise();
    logLine("register display %p", pointer(callback));
    probe.programDisplay = callback;
    real(callback != nullptr ? displayTrampoline : nullptr);
}

void glutIdleFunc(void (*callback)()) {
    static auto real = realFunction<void (*)(void (*)())>("glutIdleFunc");
    initialise();
    logLine("register idle %p", pointer(callback));
    probe.programIdle = callback;
    real(callback != nullptr ? idleTrampoline : nullptr);
}

// Callbacks the probe only logs the registration of.
#define QUORVANE_PROBE_WATCH(function, what, signature)                     \
    void function signature {                                               \
        static auto real = realFunction<void (*) signature>(#function);    \
        initialise();                                                       \
        logLine("register " what " %p", pointer(callback));                 \
        real(callback);                                                     \
    }
QUORVANE_PROBE_WATCH(glutReshapeFunc, "reshape", (void (*callback)(int, int)))
QUORVANE_PROBE_WATCH(glutMouseFunc, "mouse", (void (*callback)(int, int, int, int)))
QUORVANE_PROBE_WATCH(glutMotionFunc, "motion", (void (*callback)(int, int)))
QUORVANE_PROBE_WATCH(glutPassiveMotionFunc, "passive-motion", (void (*callback)(int, int)))
QUORVANE_PROBE_WATCH(glutSpecialFunc, "special", (void (*callback)(int, int, int)))
QUORVANE_PROBE_WATCH(glutKeyboardUpFunc, "keyboard-up", (void (*callback)(unsigned char, int, int)))
QUORVANE_PROBE_WATCH(glutSpecialUpFunc, "special-up", (void (*callback)(int, int, int)))
QUORVANE_PROBE_WATCH(glutVisibilityFunc, "visibility", (void (*callback)(int)))
QUORVANE_PROBE_WATCH(glutEntryFunc, "entry", (void (*callback)(int)))
#undef QUORVANE_PROBE_WATCH

void glutTimerFunc(unsigned int millis, void (*callback)(int), int value) {
    static auto real = realFunction<void (*)(unsigned int, void (*)(int), int)>("glutTimerFunc");
    initialise();
    logLine("register timer %p", pointer(callback));
    real(millis, callback, value);
}

void glutInitDisplayMode(unsigned int mode) {
    static auto real = realFunction<void (*)(unsigned int)>("glutInitDisplayMode");
    initialise();
    logLine("display-mode %u", mode);
    real(mode);
}

void glutGameModeString(const char* string) {
    static auto real = realFunction<void (*)(const char*)>("glutGameModeString");
    initialise();
    logLine("game-mode-string %s", string != nullptr ? string : "(null)");
    real(string);
}

int glutGameModeGet(GLenum query) {
    static auto real = realFunction<int (*)(GLenum)>("glutGameModeGet");
    initialise();
    const int result = real(query);
    logLine("game-mode-get %u %d", query, result);
    return result;
}

int glutEnterGameMode() {
    static auto real = realFunction<int (*)()>("glutEnterGameMode");
    initialise();
    const int result = real();
    logLine("enter-game-mode %d", result);
    return result;
}

int glutCreateWindow(const char* title) {
    static auto real = realFunction<int (*)(const char*)>("glutCreateWindow");
    initialise();
    logLine("create-window %s", title != nullptr ? title : "(null)");
    return real(title);
}

unsigned long XCreateWindow(void* display, unsigned long parent, int x, int y, unsigned int width,
                            unsigned int height, unsigned int borderWidth, int depth,
                            unsigned int windowClass, void* visual, unsigned long valueMask,
                            void* attributes) {
    static auto real = realFunction<unsigned long (*)(void*, unsigned long, int, int, unsigned int,
                                                      unsigned int, unsigned int, int, unsigned int,
                                                      void*, unsigned long, void*)>("XCreateWindow");
    initialise();
    logLine("x-create-window %u %u", width, height);
    return real(display, parent, x, y, width, height, borderWidth, depth, windowClass, visual,
                valueMask, attributes);
}

unsigned long XCreateSimpleWindow(void* display, unsigned long parent, int x, int y,
                                  unsigned int width, unsigned int height,
                                  unsigned int borderWidth, unsigned long border,
                                  unsigned long background) {
    static auto real =
        realFunction<unsigned long (*)(void*, unsigned long, int, int, unsigned int, unsigned int,
                                       unsigned int, unsigned long, unsigned long)>(
            "XCreateSimpleWindow");
    initialise();
    logLine("x-create-simple-window %u %u", width, height);
    return real(display, parent, x, y, width, height, borderWidth, border, background);
}

}  // extern "C"
