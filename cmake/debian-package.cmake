# The Debian packages, built with `cpack -G DEB` (see scripts/package), one
# per install component:
#
#   quorvane_<version>_<arch>.deb       component "patterns": every pattern
#                                       program of modes.txt, their manual
#                                       page and the documentation
#   quorvane-read_<version>_<arch>.deb  component "reader": quorvane-read,
#                                       its manual page and documentation
#
# Their dependencies are worked out from the libraries the built programs
# load (dpkg-shlibdeps, from dpkg-dev): GLUT, GLU and OpenGL for the first,
# OpenCV's libraries for the second. Neither needs the other. Both are
# native packages of the one source, quorvane, and ship its changelog
# (docs/changelog) as changelog.gz and the licence as copyright; neither has
# maintainer scripts, so removing one leaves nothing behind. Two scripts
# finish what CPack makes: debian-package-strip.cmake and
# debian-package-ldconfig.cmake beside this file.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <developers@quorvane.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-package-strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-package-ldconfig.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL patterns)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each description's first line is its package's summary. (CPack would put
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before both, so that is left unset.)

set(CPACK_DEBIAN_PATTERNS_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_PATTERNS_PACKAGE_SECTION graphics)
# One line per program of modes.txt (indented: shown as it stands).
set(program_lines "")
foreach(name IN LISTS QUORVANE_MODES)
  string(APPEND program_lines "  quorvane-${name}: ${QUORVANE_WIDTH_${name}} x "
    "${QUORVANE_HEIGHT_${name}} at ${QUORVANE_RATE_${name}} Hz\n")
endforeach()
set(CPACK_DEBIAN_PATTERNS_DESCRIPTION
"full-screen test pattern for measuring projector latency
Quorvane switches the screen into one fixed video mode and draws, frame
after frame, a ruler of thin white lines, a green bar that moves one slot
to the right in every frame and wraps after 60 slots, and the measured
frame rate in red text. A photograph of a reference display and of a
projector showing the same picture tells by how many frames the projector
lags behind.

One program for each video mode, at 16 bits per pixel:
${program_lines}Use the one of the display's native resolution; those of 120 and 240 Hz
are for displays' game modes.
They need an X server that can switch to that mode through GLUT's game
mode, and an OpenGL driver that synchronises buffer swaps with the
refresh.")

# The README's pictures and notes about the reader, in quorvane's
# documentation folder beside the ones docs/ installs there.
set(readme_docs ${PROJECT_SOURCE_DIR}/docs/reading-slots.png)
foreach(name IN LISTS QUORVANE_MODES)
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/quorvane-${name}.png)
    list(APPEND readme_docs ${PROJECT_SOURCE_DIR}/docs/quorvane-${name}.png)
  endif()
endforeach()
list(APPEND readme_docs
  ${PROJECT_SOURCE_DIR}/docs/quorvane-read-annotated.jpg
  ${PROJECT_SOURCE_DIR}/docs/camera-clock.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/quorvane-read-annotated.jpg
  ${PROJECT_SOURCE_DIR}/docs/camera-clock.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT patterns)

if(QUORVANE_READER)
  list(APPEND CPACK_COMPONENTS_ALL reader)
  set(CPACK_DEBIAN_PATTERNS_PACKAGE_SUGGESTS quorvane-read)
  set(CPACK_DEBIAN_READER_PACKAGE_NAME quorvane-read)
  set(CPACK_DEBIAN_READER_PACKAGE_SOURCE quorvane)
  set(CPACK_DEBIAN_READER_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_READER_PACKAGE_SUGGESTS quorvane)
  set(CPACK_DEBIAN_READER_DESCRIPTION
"reads the display latency from photos and videos of a Quorvane pattern
quorvane-read finds the two screens that show a Quorvane test pattern in
photos or videos (a reference display and a projector, side by side or
one above the other, in perspective), reads the slot of each one's green
bar against its ruler, and reports the projector's lag in frames and in
milliseconds: for every picture, and summed up over all of them with the
median, mean, spread and a confidence interval.

It reads JPEG, PNG, HEIC and the other pictures OpenCV reads, photos
turned sideways without an orientation tag, motion photos (with their
video), and MP4, MOV and MKV videos such as a phone's slow motion; it
writes a table or JSON, and with --annotate a picture of what it read.
With --serve it serves a page on the local network that a phone opens
(from a QR code) to photograph the screens and see each reading at once.")
  # Its own documentation folder, as Debian wants one per package: the
  # README with what it shows and links to in docs/, the changelog that
  # docs/ compresses, and the licence.
  set(reader_docdir ${CMAKE_INSTALL_DATADIR}/doc/quorvane-read)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/docs/changelog.gz
    DESTINATION ${reader_docdir} COMPONENT reader)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${reader_docdir}
    RENAME copyright COMPONENT reader)
  install(FILES ${readme_docs} DESTINATION ${reader_docdir}/docs COMPONENT reader)
endif()

include(CPack)
