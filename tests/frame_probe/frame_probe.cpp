// Quorvane frame probe: a test-only shared library that is preloaded into the
// real, unmodified Quorvane programs (LD_PRELOAD) to observe exactly what they
// present, frame by frame. It is never linked into the programs.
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
//                             nothing is written, except the follow summary,
//                             which then goes to standard error.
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
//   QUORVANE_PROBE_FOLLOW     "1": check every frame cheaply. One row of the
//                             picture (QUORVANE_PROBE_FOLLOW_ROW) is read
//                             back and must show the clear colour everywhere
//                             except the bar's slot (n - 1) mod 60, which
//                             must show the bar's colour; and the texts
//                             drawn must be exactly the title, the frame-rate
//                             line that the meter's rule gives for the
//                             elapsed times the program was answered, and the
//                             settings line, each at its place, in red, in
//                             the 8x13 font. A summary is written at exit.
//   QUORVANE_PROBE_FOLLOW_ROW Picture row (pixel coordinates, top row 0) the
//                             follow check reads; default 100, a row where
//                             only the clear colour and the bar are.
//   QUORVANE_PROBE_SLOT_WIDTH Slot width for the follow check; default the
//                             largest whole number of pixels for which 60
//                             slots fit in the viewport's width.
//   QUORVANE_PROBE_SETTINGS   Expected settings line for the follow check;
//                             default "Display settings: WxH 16b @ 60Hz"
//                             with the viewport's size.
//   QUORVANE_PROBE_TRACE      N: log the traced OpenGL calls the program makes
//                             from start-up until frame N has been composed,
//                             as "gl ..." events (see below). Calls that
//                             GLUT makes inside the buffer swap are left out.
//   QUORVANE_PROBE_QUIT_AFTER N: after the N-th frame has been swapped, call
//                             the program's keyboard callback with 'q', as
//                             GLUT would for a key press. Should the program
//                             not end then, the probe records a fault and
//                             ends the process with status 70.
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
//                   fault TEXT                   (follow mode, first 20)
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
//   summary.txt   Follow mode, at process exit:
//                   frames=N faults=F seconds=S fps=R
//                   first-fault=TEXT            (or "first-fault=none")
#include <GL/gl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
constexpr int SLOTS = 60;
constexpr int MAX_LOGGED_FAULTS = 20;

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
    int keysSeen = 0;
    int keyCaptureIndex = 0;

    bool scriptedClock = false;
    std::vector<ClockEntry> clock;

    bool follow = false;
    int followRow = 100;
    int slotWidth = 0;           // 0: from the viewport
    std::string settings;        // empty: from the viewport
    long quitAfter = 0;

    long traceFrames = 0;        // trace the calls until this frame is composed
    bool inRealSwap = false;     // GLUT's own calls inside the swap are not traced
    long traceVertices = 0;      // glVertex2f calls since the last glBegin

    long frames = 0;             // frames swapped so far
    bool firstFrameLogged = false;
    int bits[4] = {0, 0, 0, 0};
    double tolerance[3] = {0, 0, 0};

    // Texts of the frame being composed.
    std::vector<TextRun> texts;
    bool rasterArgsPending = false;
    int pendingX = 0, pendingY = 0;

    // The meter's rule, worked out from the elapsed times the program was
    // answered (first answer in each frame).
    bool elapsedAskedThisFrame = false;
    std::int32_t meterCount = 0;
    std::int32_t meterLast = 0;
    float meterFps = 0.0f;

    long faults = 0;
    std::string firstFault;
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
    if (const char* c = std::getenv("QUORVANE_PROBE_SLOT_WIDTH")) {
        probe.slotWidth = std::atoi(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_SETTINGS")) {
        probe.settings = c;
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_TRACE")) {
        probe.traceFrames = std::atol(c);
    }
    if (const char* c = std::getenv("QUORVANE_PROBE_QUIT_AFTER")) {
        probe.quitAfter = std::atol(c);
    }
    probe.font8x13 = dlsym(RTLD_DEFAULT, "glutBitmap8By13");
    logLine("start pid=%ld", static_cast<long>(getpid()));
    if (probe.follow) {
        std::atexit(writeSummary);
    }
}

void fault(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (probe.faults == 0) {
        probe.firstFault = text;
    }
    ++probe.faults;
    if (probe.faults <= MAX_LOGGED_FAULTS) {
        logLine("fault %s", text);
    }
}

void writeSummary() {
    char text[1024];
    const double s = seconds(probe.started, probe.lastSwap);
    std::snprintf(text, sizeof text, "frames=%ld faults=%ld seconds=%.3f fps=%.1f\nfirst-fault=%s\n",
                  probe.frames, probe.faults, s,
                  s > 0 ? static_cast<double>(probe.frames) / s : 0.0,
                  probe.faults == 0 ? "none" : probe.firstFault.c_str());
    if (probe.dir.empty()) {
        std::fputs(text, stderr);
        return;
    }
    const std::string path = probe.dir + "/summary.txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
    logLine("summary frames=%ld faults=%ld", probe.frames, probe.faults);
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

void writeTexts(const std::string& path) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    for (const TextRun& t : probe.texts) {
        if (t.haveArgs) {
            std::fprintf(f, "text %d %d ", t.x, t.y);
        } else {
            std::fputs("text - - ", f);
        }
        std::fprintf(f, "%.3f %.3f %.4f %.4f %.4f %.4f %s \"", static_cast<double>(t.wx),
                     static_cast<double>(t.wy), static_cast<double>(t.colour[0]),
                     static_cast<double>(t.colour[1]), static_cast<double>(t.colour[2]),
                     static_cast<double>(t.colour[3]), t.font8x13 ? "8x13" : "other");
        for (char c : t.text) {
            if (c == '"' || c == '\\') {
                std::fputc('\\', f);
                std::fputc(c, f);
            } else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                std::fprintf(f, "\\x%02x", static_cast<unsigned char>(c));
            } else {
                std::fputc(c, f);
            }
        }
        std::fputs("\"\n", f);
    }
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

bool near(int found, double expected, double tolerance) {
    return std::fabs(static_cast<double>(found) - expected) <= tolerance;
}

// The check of every frame: one row of bar and clear colour, and the texts.
void followFrame(long frame) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2];
    const int slot = probe.slotWidth > 0 ? probe.slotWidth : width / SLOTS;
    const int glRow = viewport[1] + viewport[3] - 1 - probe.followRow;
    readBack(viewport[0], glRow, width, 1, probe.row);

    const long expectedSlot = (frame - 1) % SLOTS;
    const int barFirst = static_cast<int>(expectedSlot) * slot;
    const int barLast = barFirst + slot - 1;
    // Clear colour (0, 0, 0.5); with the bar added (0, 1, 0.5).
    bool rowReported = false;
    for (int x = 0; x < width && !rowReported; ++x) {
        const bool bar = x >= barFirst && x <= barLast;
        const unsigned char* p = probe.row.data() + static_cast<std::size_t>(x) * 3;
        const double expected[3] = {0.0, bar ? 255.0 : 0.0, 127.5};
        if (!near(p[0], expected[0], probe.tolerance[0]) ||
            !near(p[1], expected[1], probe.tolerance[1]) ||
            !near(p[2], expected[2], probe.tolerance[2])) {
            fault("frame %ld: row %d pixel x=%d expected %s (bar in slot %ld, x %d..%d) "
                  "found rgb(%d,%d,%d)",
                  frame, probe.followRow, x, bar ? "bar rgb(0,255,128)" : "clear rgb(0,0,128)",
                  expectedSlot, barFirst, barLast, p[0], p[1], p[2]);
            rowReported = true;
        }
    }

    char fps[64];
    std::snprintf(fps, sizeof fps, "Average FPS: %4.2f", static_cast<double>(probe.meterFps));
    char settings[96];
    if (probe.settings.empty()) {
        std::snprintf(settings, sizeof settings, "Display settings: %dx%d 16b @ 60Hz", width,
                      viewport[3]);
    } else {
        std::snprintf(settings, sizeof settings, "%s", probe.settings.c_str());
    }
    struct Expected {
        int y;
        const char* text;
    } expected[3] = {{24, "Quorvane"}, {40, fps}, {56, settings}};
    if (probe.texts.size() != 3) {
        fault("frame %ld: expected 3 texts, found %zu", frame, probe.texts.size());
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const TextRun& t = probe.texts[static_cast<std::size_t>(i)];
        const float* c = t.colour;
        if (!t.haveArgs || t.x != 10 || t.y != expected[i].y || t.text != expected[i].text ||
            !t.font8x13 || c[0] != 1.0f || c[1] != 0.0f || c[2] != 0.0f || c[3] != 1.0f) {
            fault("frame %ld: text %d expected \"%s\" at (10,%d) red 8x13, found \"%s\" at "
                  "(%d,%d) rgba(%.3f,%.3f,%.3f,%.3f) %s",
                  frame, i + 1, expected[i].text, expected[i].y, t.text.c_str(),
                  t.haveArgs ? t.x : -1, t.haveArgs ? t.y : -1, static_cast<double>(c[0]),
                  static_cast<double>(c[1]), static_cast<double>(c[2]),
                  static_cast<double>(c[3]), t.font8x13 ? "8x13" : "other font");
            return;
        }
    }
}

void firstFrame() {
    GLint bits[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    for (int i = 0; i < 4; ++i) {
        probe.bits[i] = bits[i];
    }
    // Half a step of the buffer's channel, in 8-bit units, plus the half
    // unit that the 8-bit read-back itself may round by.
    for (int i = 0; i < 3; ++i) {
        const double steps = bits[i] > 0 ? std::ldexp(1.0, bits[i]) - 1.0 : 255.0;
        probe.tolerance[i] = 255.0 * 0.5 / steps + 0.5;
    }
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
    ++probe.keysSeen;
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
        if (probe.programKeyboard == nullptr) {
            fault("frame %ld: no keyboard callback to send q to", frame);
        } else {
            keyTrampoline('q', 0, 0);
            fault("frame %ld: q did not end the program", frame);
        }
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
        probe.meterCount += 1;
        const std::uint32_t elapsed =
            static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(probe.meterLast);
        if (elapsed > 1000u) {
            probe.meterFps = static_cast<float>(static_cast<double>(probe.meterCount) * 1000.0 /
                                                static_cast<double>(elapsed));
            probe.meterLast = now;
            probe.meterCount = 0;
        }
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
