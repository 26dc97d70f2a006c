// Writes status_font.h: the glyphs of GLUT's 8x13 bitmap font, with which the
// programs draw their status lines, taken from the freeglut library they are
// linked with, so that the reader matches those lines against exactly the
// pixels the programs draw. It runs at build time and needs no X server: the
// glyphs are freeglut's own data, read as the harness's oracle reads them
// (headless_harness/oracle.py, font_8x13), and checked for the font's name,
// size and fixed advance before they are used.
//
//     quorvane_status_font OUTPUT.h
#include <GL/freeglut.h>

#include <cstdio>
#include <cstring>

namespace {

// freeglut's SFG_Font, the record behind GLUT_BITMAP_8_BY_13: each
// character's data is its advance, then one byte per row, bottom row first,
// the most significant bit leftmost.
struct FreeglutFont {
    const char* name;
    int quantity;
    int height;
    const GLubyte** characters;
    float xorig;
    float yorig;
};

// The characters the status lines can hold: printable ASCII.
constexpr int FIRST = 32;
constexpr int LAST = 126;
constexpr int ADVANCE = 8;  // a fixed font, 8 pixels a character
constexpr int MAX_HEIGHT = 16;  // bytes a row's list may hold in the header

}  // namespace

extern "C" const FreeglutFont fgFontFixed8x13;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.h\n", argv[0]);
        return 2;
    }
    const FreeglutFont& font = fgFontFixed8x13;
    // Guard against another layout of the record: the font must be the one
    // the programs ask for, 256 characters of 8 pixels.
    const char* const NAME = "-misc-fixed-medium-r-normal--13";
    if (font.name == nullptr || std::strncmp(font.name, NAME, std::strlen(NAME)) != 0 ||
        font.quantity != 256 || font.height < 13 || font.height > MAX_HEIGHT) {
        std::fprintf(stderr, "%s: freeglut's 8x13 font is not laid out as expected\n", argv[0]);
        return 1;
    }
    for (int c = FIRST; c <= LAST; ++c) {
        if (font.characters[c] == nullptr || font.characters[c][0] != ADVANCE) {
            std::fprintf(stderr, "%s: character %d of the 8x13 font is not %d pixels wide\n", argv[0], c,
                         ADVANCE);
            return 1;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Made at build time by reader/tools/status_font.cpp from freeglut's\n"
                 "// %s.\n"
                 "#pragma once\n\n"
                 "#include <cstdint>\n\n"
                 "namespace quorvane {\n\n"
                 "// GLUT_BITMAP_8_BY_13: each glyph %d pixels wide and %d high, its origin\n"
                 "// (%g, %g) from its bottom-left corner; characters %d to %d.\n"
                 "inline constexpr int GLYPH_ADVANCE = %d;\n"
                 "inline constexpr int GLYPH_HEIGHT = %d;\n"
                 "inline constexpr double GLYPH_XORIG = %g;\n"
                 "inline constexpr double GLYPH_YORIG = %g;\n"
                 "inline constexpr char GLYPH_FIRST = %d;\n"
                 "inline constexpr char GLYPH_LAST = %d;\n\n"
                 "// One byte per row, bottom row first, most significant bit leftmost.\n"
                 "inline constexpr std::uint8_t GLYPH_ROWS[%d][%d] = {\n",
                 font.name, ADVANCE, font.height, static_cast<double>(font.xorig),
                 static_cast<double>(font.yorig), FIRST, LAST, ADVANCE, font.height,
                 static_cast<double>(font.xorig), static_cast<double>(font.yorig), FIRST, LAST,
                 LAST - FIRST + 1, font.height);
    for (int c = FIRST; c <= LAST; ++c) {
        std::fprintf(out, "    {");
        for (int r = 0; r < font.height; ++r) {
            std::fprintf(out, "%s0x%02x", r > 0 ? ", " : "", font.characters[c][1 + r]);
        }
        std::fprintf(out, "},  // '%c'\n", c);
    }
    std::fprintf(out, "};\n\n}  // namespace quorvane\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
