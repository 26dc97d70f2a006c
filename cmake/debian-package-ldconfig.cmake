# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the Debian packages it made:
# takes out the postinst and postrm scripts that CPack writes for a package
# with a shared object under /usr/lib. They only run ldconfig, which
# quorvane-read's modules (/usr/lib/quorvane-read/video.so, heif.so and
# codecs.so, loaded by path, in no folder ldconfig searches) do not need; and a package with a
# postrm stays behind in dpkg's "config-files" state when it is removed.
# A script that does anything else stops the build.
find_program(DPKG_DEB_PROGRAM dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB_PROGRAM} --raw-extract ${deb} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  set(dropped FALSE)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(READ ${path} text)
    if(script STREQUAL postinst)
      set(when configure)
    else()
      set(when remove)
    endif()
    if(NOT text STREQUAL "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"${when}\" ]; then\n\tldconfig\nfi\n")
      get_filename_component(name ${deb} NAME)
      message(FATAL_ERROR "${name}: ${script} is not CPack's call of ldconfig alone:\n${text}")
    endif()
    file(REMOVE ${path})
    set(dropped TRUE)
  endforeach()
  if(dropped)
    execute_process(COMMAND ${DPKG_DEB_PROGRAM} --root-owner-group --build ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
