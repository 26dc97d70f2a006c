# The Debian package, built with `cpack -G DEB` (see scripts/package):
# quorvane_<version>_<arch>.deb with every program of sizes.txt, the manual
# page and the documentation under /usr. Its dependencies are worked out from
# the libraries the built programs load (dpkg-shlibdeps, from dpkg-dev).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <developers@quorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "full-screen test pattern for measuring projector latency")
set(CPACK_PACKAGE_DESCRIPTION
"Quorvane switches the screen into one fixed video mode and draws, frame
after frame, a ruler of thin white lines, a green bar that moves one slot
to the right in every frame and wraps after 60 slots, and the measured
frame rate in red text. A photograph of a reference display and of a
projector showing the same picture tells by how many frames the projector
lags behind.

Four programs, each for one video mode at 16 bits and 60 Hz:
quorvane-800x600, quorvane-1024x768, quorvane-1280x720 and
quorvane-1920x1080, the last two for projectors' native resolutions.
They need an X server that can switch to that mode through GLUT's game
mode, and an OpenGL driver that synchronises buffer swaps with the
refresh.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
