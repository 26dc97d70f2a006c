# Writes a manual page with the Quorvane pages in its SEE ALSO section:
#
#   cmake -DSOURCE=docs/quorvane.1 -DOUTPUT=quorvane-800x600.1
#         -DPAGES=quorvane-800x600,...,quorvane-read
#         [-DNAMES=quorvane-800x600,...] -P man-see-also.cmake
#
# NAMES, separated by commas, are the programs the page is for: any of them
# that its NAME line leaves out is added there, at the end of the list of
# names (a program of a line added to modes.txt).
#
# PAGES names, separated by commas, every Quorvane manual page in section 1 (the pattern programs
# of modes.txt and the reader). The section gets a reference to each of them
# that the page's own NAME line does not name, ahead of the references the
# source page lists there itself: one ".BR \%page (n)," line each, the last
# without the comma. Comment lines in the section stay at its top.
foreach(var SOURCE OUTPUT PAGES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man-see-also.cmake: -D${var}=... is missing")
  endif()
endforeach()

# The page is handled as one string: its lines hold semicolons and brackets,
# which a CMake list would not keep.
file(READ ${SOURCE} page)
if(NOT page MATCHES "\n\\.SH NAME\n([^\n]*)\n")
  message(FATAL_ERROR "${SOURCE}: no .SH NAME line")
endif()
set(names "${CMAKE_MATCH_1}")
if(DEFINED NAMES AND NOT NAMES STREQUAL "")
  if(NOT names MATCHES "^(.*) \\\\- (.*)$")
    message(FATAL_ERROR "${SOURCE}: the NAME line has no ' \\- '")
  endif()
  set(listed "${CMAKE_MATCH_1}")
  set(what "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" NAMES "${NAMES}")
  foreach(name IN LISTS NAMES)
    if(NOT listed MATCHES "(^| |%)${name}(,|$)")
      string(APPEND listed ", \\%${name}")
    endif()
  endforeach()
  set(new_names "${listed} \\- ${what}")
  string(REPLACE "\n.SH NAME\n${names}\n" "\n.SH NAME\n${new_names}\n" page "${page}")
  set(names "${new_names}")
endif()
string(FIND "${page}" "\n.SH SEE ALSO\n" heading)
if(heading LESS 0)
  message(FATAL_ERROR "${SOURCE}: no .SH SEE ALSO")
endif()
math(EXPR body "${heading} + 14")
string(SUBSTRING "${page}" 0 ${body} before)
string(SUBSTRING "${page}" ${body} -1 rest)
# The section runs to the next heading or to the end of the page.
string(FIND "${rest}" "\n.SH " next)
if(next LESS 0)
  set(section "${rest}")
  set(after "")
else()
  math(EXPR next "${next} + 1")
  string(SUBSTRING "${rest}" 0 ${next} section)
  string(SUBSTRING "${rest}" ${next} -1 after)
endif()

set(refs)
string(REPLACE "," ";" PAGES "${PAGES}")
foreach(name IN LISTS PAGES)
  # The NAME line writes a name as \%quorvane-800x600 or quorvane-read.
  if(NOT names MATCHES "(^| |%)${name}([, ]|$)")
    # \% keeps groff from hyphenating the name at the end of a line.
    string(REPLACE "-" "\\-" name "${name}")
    list(APPEND refs ".BR \\%${name} (1)")
  endif()
endforeach()
# The source's own lines there: comments, and references in the same form.
set(comments "")
string(REGEX MATCHALL "[^\n]*\n" section_lines "${section}")
foreach(line IN LISTS section_lines)
  string(REGEX REPLACE "\n$" "" line "${line}")
  if(line MATCHES "^\\.\\\\\"")
    string(APPEND comments "${line}\n")
  elseif(line MATCHES "^(\\.BR [^ ]+ \\([1-9][a-z]*\\)),?$")
    list(APPEND refs "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${SOURCE}: SEE ALSO holds '${line}', not a '.BR page (n),' line")
  endif()
endforeach()
if(NOT refs)
  message(FATAL_ERROR "${SOURCE}: SEE ALSO would be empty")
endif()
list(JOIN refs ",\n" refs)

file(WRITE ${OUTPUT} "${before}${comments}${refs}\n${after}")
