# The Debian packages of the Linux build, split as Debian splits a library:
#
#   vastel         vastel and securinf_writer, their manual pages, the README,
#                  and the Windows helper vastel runs under Wine to hold the
#                  guard in a Wine prefix
#   liblornic3     LornicLib, liblornic.so.3 (the soname's number is in the
#                  package's name, so that a later liblornic4 can stand
#                  beside it), with its audio layer
#   liblornic-dev  what building against LornicLib needs: the headers, the
#                  liblornic.so link and lornic.pc
#   lornicctl      the shell tool over LornicLib, in a package of its own
#                  named after its one program: whoever wants the library
#                  for the suite's programs gets no tool with it, and the
#                  purge utility brings in no sound system
#
# All four come from one source, velmora, and carry the release's version,
# Vastel's version block's (3.60), as Debian gives every package of a source
# its source's version; LornicLib's own (3.76) is in the library's file name.
# Each has its copyright file, its changelog made from the version, and
# passes Debian's lintian (tests/package).

set(libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
set(package_files ${CMAKE_BINARY_DIR}/package-files)
string(REGEX MATCH "^[0-9]+" LORNIC_SOVERSION ${LORNIC_VERSION})
set(lornic_package liblornic${LORNIC_SOVERSION})

# The release's date, for the changelog and the manual pages: when a version
# block last changed as git knows it (SOURCE_DATE_EPOCH where the builder
# sets one), so the same release makes the same files.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(release_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct -- vastel/resources/Vastel.rc lornic/Lornic.rc
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE release_epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0 OR NOT release_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/vastel/resources/Vastel.rc release_epoch %s UTC)
  endif()
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${release_epoch})
string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

# --- What each package holds.

set_target_properties(lornic PROPERTIES VERSION ${LORNIC_VERSION} SOVERSION ${LORNIC_SOVERSION}
  # The audio layer is liblornic's own, not a library for others: it lies in
  # a directory of liblornic's, where liblornic finds it.
  INSTALL_RPATH "$ORIGIN/lornic")
# lornicctl calls the audio layer itself (the device counts, CoTaskMemFree).
set_target_properties(lornicctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${libdir}/lornic")

install(TARGETS vastel securinf_writer RUNTIME DESTINATION bin COMPONENT vastel)
# The helper that holds the guard in a Wine prefix: a Windows program that
# wine runs, not one for this machine's loader (so not executable), where
# vastel looks for it (../libexec/vastel/ from its own directory). The
# package is not made without it: vastel would refuse to run beside every
# Wine prefix.
if(TARGET vastel_guard)
  install(FILES ${VASTEL_GUARD_HELPER} DESTINATION libexec/vastel COMPONENT vastel)
else()
  message(WARNING "no mingw-w64 i686 C compiler (gcc-mingw-w64-i686): vastel-guard.exe is not built, and the "
                  "Debian packages cannot be made")
  set(VELMORA_PACKAGE_BLOCKED "the vastel package needs vastel-guard.exe, which needs gcc-mingw-w64-i686")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vastel COMPONENT vastel)

install(TARGETS lornic LIBRARY DESTINATION ${libdir} COMPONENT lornic_runtime NAMELINK_COMPONENT lornic_dev)
install(TARGETS platform_audio LIBRARY DESTINATION ${libdir}/lornic COMPONENT lornic_runtime)

# The public headers, and the platform headers they include (on Linux the
# Win32 types and COM calls of the interface come from the audio layer's
# own declarations), found by the compiler, so that a header added to
# lornic/include/lornic/ or an include added to one of them is packaged
# too. They go under /usr/include/lornic/, which lornic.pc names.
file(GLOB lornic_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lornic/include/lornic/*.h)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -x c++ -MM -MT header -Ilornic/include -Iplatform/include
                        ${lornic_headers}
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE header_rules ERROR_VARIABLE header_errors
                RESULT_VARIABLE header_result)
if(NOT header_result EQUAL 0)
  message(FATAL_ERROR "the public headers of LornicLib do not compile alone:\n${header_errors}")
endif()
string(REGEX MATCHALL "platform/include/platform/[A-Za-z0-9_]+\\.h" platform_headers "${header_rules}")
list(REMOVE_DUPLICATES platform_headers)
list(TRANSFORM platform_headers PREPEND ${PROJECT_SOURCE_DIR}/)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${platform_headers})
install(FILES ${lornic_headers} DESTINATION include/lornic COMPONENT lornic_dev)
install(FILES ${platform_headers} DESTINATION include/lornic/platform COMPONENT lornic_dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/lornic.pc.in ${package_files}/lornic.pc @ONLY)
install(FILES ${package_files}/lornic.pc DESTINATION ${libdir}/pkgconfig COMPONENT lornic_dev)

install(TARGETS lornicctl RUNTIME DESTINATION bin COMPONENT lornicctl)

# The manual pages, written once in scdoc's plain format, made at build time.
find_program(SCDOC scdoc)
if(SCDOC)
  set(man_pages)
  foreach(page vastel securinf_writer lornicctl)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.scd.in ${package_files}/man/${page}.1.scd @ONLY)
    add_custom_command(OUTPUT ${package_files}/man/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
              sh -c "'${SCDOC}' <${page}.1.scd >${page}.1 && gzip -9nkf ${page}.1"
      DEPENDS ${package_files}/man/${page}.1.scd
      WORKING_DIRECTORY ${package_files}/man
      COMMENT "Manual page ${page}(1)" VERBATIM)
    list(APPEND man_pages ${package_files}/man/${page}.1.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${man_pages})
  install(FILES ${package_files}/man/vastel.1.gz ${package_files}/man/securinf_writer.1.gz
          DESTINATION share/man/man1 COMPONENT vastel)
  install(FILES ${package_files}/man/lornicctl.1.gz DESTINATION share/man/man1 COMPONENT lornicctl)
else()
  message(WARNING "scdoc not found (scripts/deps.sh build installs it): the packages get no manual pages")
endif()

# Every package's copyright file and its changelog, made from the version
# (gzip -n: no time stamp, so the same release makes the same bytes).
string(CONCAT changelog
  "velmora (${VASTEL_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${VASTEL_VERSION}: Vastel ${VASTEL_VERSION}, LornicLib ${LORNIC_VERSION}.\n\n"
  " -- Velmora developers <developers@velmora.invalid>  ${release_date}\n")
file(WRITE ${package_files}/changelog "${changelog}")
execute_process(COMMAND gzip -9n -c ${package_files}/changelog OUTPUT_FILE ${package_files}/changelog.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the changelog")
endif()
foreach(pair vastel:vastel lornic_runtime:${lornic_package} lornic_dev:liblornic-dev lornicctl:lornicctl)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${package_files}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# --- The packages.

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vastel lornic_runtime lornic_dev lornicctl)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velmora)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A package that needs another of the release names it with the release's
# version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Each package has its own synopsis (the first line of its description).
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

set(CPACK_DEBIAN_VASTEL_PACKAGE_NAME vastel)
set(CPACK_DEBIAN_VASTEL_PACKAGE_SECTION utils)
# The dependencies are those of the binaries, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_VASTEL_PACKAGE_SHLIBDEPS ON)
file(COPY ${PROJECT_SOURCE_DIR}/packaging/debian/vastel.postrm DESTINATION ${package_files}/vastel)
file(RENAME ${package_files}/vastel/vastel.postrm ${package_files}/vastel/postrm)
file(CHMOD ${package_files}/vastel/postrm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_VASTEL_PACKAGE_CONTROL_EXTRA ${package_files}/vastel/postrm)
string(CONCAT CPACK_DEBIAN_VASTEL_DESCRIPTION
  "purge utility for the Velmora recorder's recordings database\n"
  "Vastel purges the recordings database of the Velmora recorder: it deletes\n"
  "the chosen channels' volumes, leaves each channel one fresh empty volume and\n"
  "hands the space freed to the channel's reserve files, logging every step.\n"
  "It asks for the administrator's or operator's password, a confirmation word\n"
  "and a yes first. Its dialogs fill the terminal, or take a line form where\n"
  "input is not a terminal. Beside a recorder under Wine it holds the\n"
  "recorder's guard in the Wine prefix too, with a small Windows helper.\n"
  "\n"
  "securinf_writer writes the recorder's security file with its passwords.")

set(CPACK_DEBIAN_LORNIC_RUNTIME_PACKAGE_NAME ${lornic_package})
set(CPACK_DEBIAN_LORNIC_RUNTIME_PACKAGE_SECTION libs)
# The dynamic linker learns of the library through dpkg's ldconfig trigger;
# the shlibs file tells dpkg-shlibdeps which package a program built against
# it needs. Its dependencies are found at packaging time (below), not by
# cpack: cpack's own search would add maintainer scripts that run ldconfig.
set(CPACK_DEBIAN_LORNIC_RUNTIME_PACKAGE_SHLIBDEPS OFF)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/liblornic3.triggers ${package_files}/${lornic_package}/triggers
               COPYONLY)
file(WRITE ${package_files}/${lornic_package}/shlibs
     "liblornic ${LORNIC_SOVERSION} ${lornic_package} (>= ${VASTEL_VERSION})\n")
set(CPACK_DEBIAN_LORNIC_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${package_files}/${lornic_package}/triggers ${package_files}/${lornic_package}/shlibs)
string(CONCAT CPACK_DEBIAN_LORNIC_RUNTIME_DESCRIPTION
  "audio endpoint level, volume, mute, AGC and gain library\n"
  "LornicLib reads and sets the level, volume, mute, automatic gain control and\n"
  "input gain of the audio endpoints behind recording (waveIn) and playback\n"
  "(waveOut) devices, and gives their identifiers and names, for the programs\n"
  "of the Velmora recorder suite. The devices are the sound server's, reached\n"
  "with libpulse (PulseAudio, or PipeWire's server for the same protocol); the\n"
  "gain controls are the ALSA mixer's of the card behind a source.")

set(CPACK_DEBIAN_LORNIC_DEV_PACKAGE_NAME liblornic-dev)
set(CPACK_DEBIAN_LORNIC_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LORNIC_DEV_DEPENDS lornic_runtime)
string(CONCAT CPACK_DEBIAN_LORNIC_DEV_DESCRIPTION
  "audio endpoint library LornicLib (development files)\n"
  "LornicLib reads and sets the level, volume, mute, automatic gain control and\n"
  "input gain of the audio endpoints behind recording and playback devices.\n"
  "\n"
  "This package holds what building a program against it needs: the headers\n"
  "(the class CLornic), the library's link and its pkg-config file lornic.pc.")

set(CPACK_DEBIAN_LORNICCTL_PACKAGE_NAME lornicctl)
set(CPACK_DEBIAN_LORNICCTL_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_LORNICCTL_DEPENDS lornic_runtime)
set(CPACK_DEBIAN_LORNICCTL_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps meets liblornic in the build tree, where no package owns
# it: the dependency on liblornic3 is declared above instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lornic)
string(CONCAT CPACK_DEBIAN_LORNICCTL_DESCRIPTION
  "list and set audio endpoints through LornicLib\n"
  "lornicctl lists the recording and playback devices that LornicLib sees, and\n"
  "gets or sets each one's volume, mute, automatic gain control and input gain\n"
  "from a shell, with its endpoint identifier and name.")

# liblornic3's dependencies, found by dpkg-shlibdeps in the built library
# when cpack runs (the library is not there yet now).
file(MAKE_DIRECTORY ${package_files}/shlibdeps/debian)
file(TOUCH ${package_files}/shlibdeps/debian/control)
file(GENERATE OUTPUT ${package_files}/CPackProjectConfig.cmake CONTENT "\
# Read by cpack: liblornic3's dependencies, those of the built library.
if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${VELMORA_PACKAGE_BLOCKED}\" STREQUAL \"\")
  message(FATAL_ERROR \"${VELMORA_PACKAGE_BLOCKED}\")
endif()
if(CPACK_GENERATOR STREQUAL \"DEB\")
  execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info -e $<TARGET_FILE:lornic>
                  WORKING_DIRECTORY ${package_files}/shlibdeps OUTPUT_VARIABLE found ERROR_VARIABLE problems
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT found MATCHES \"shlibs:Depends=([^\\n]+)\")
    message(FATAL_ERROR \"dpkg-shlibdeps found no dependencies of liblornic: \${problems}\")
  endif()
  set(CPACK_DEBIAN_LORNIC_RUNTIME_PACKAGE_DEPENDS \"\${CMAKE_MATCH_1}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${package_files}/CPackProjectConfig.cmake)
