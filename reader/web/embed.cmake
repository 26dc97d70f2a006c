# cmake -DINPUT=page.html -DOUTPUT=web_page.h -DNAME=WEB_PAGE -P embed.cmake
# Writes the file's bytes into a C++ header as one array, NUL-terminated,
# so that the program serves its page without any file beside it.
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
# One line of 16 bytes at a time keeps the header readable for the compiler.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Made by reader/web/embed.cmake from ${INPUT}; do not edit.\n"
  "#pragma once\n"
  "inline constexpr char ${NAME}[] = {\n${bytes}'\\0'};\n")
