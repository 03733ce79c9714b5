# What `cpack` makes of a build: on Linux a Debian package (the programs,
# LornicLib with its header, the README), on Windows a zip of the three
# binaries with a short text on where each goes and the kit for building
# programs against Lornic.dll. The versions are read from
# the binaries' own version blocks, so a release changes them in one place.

# velmora_file_version(<var> <script.rc>): the "FileVersion" string of the
# script's version block, such as 3.60.
function(velmora_file_version var script)
  file(STRINGS ${script} line REGEX "VALUE \"FileVersion\", \"[0-9.]+\"")
  if(NOT line MATCHES "\"FileVersion\", \"([0-9.]+)\"")
    message(FATAL_ERROR "no FileVersion in the version block of ${script}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  # Reconfigure when the version block changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
endfunction()

velmora_file_version(VASTEL_VERSION ${PROJECT_SOURCE_DIR}/vastel/resources/Vastel.rc)
velmora_file_version(LORNIC_VERSION ${PROJECT_SOURCE_DIR}/lornic/Lornic.rc)

set(CPACK_PACKAGE_NAME vastel)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${VASTEL_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora recorder database purge utility and LornicLib")
set(CPACK_PACKAGE_CONTACT "Velmora developers <developers@velmora.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  # The zip unpacks into one folder named after the release; the text beside
  # the binaries names their versions, so it is made at configure time.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Vastel-${VASTEL_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS vastel securinf_writer lornic RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/ReadMe-win32.txt.in ${CMAKE_BINARY_DIR}/package-files/ReadMe.txt
                 NEWLINE_STYLE CRLF @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package-files/ReadMe.txt DESTINATION .)
  # The kit a Windows developer builds a program against Lornic.dll with.
  if(TARGET lornic_kit)
    install(FILES ${LORNIC_KIT_DIR}/Lornic.h ${LORNIC_KIT_DIR}/Lornic_c.h DESTINATION include)
    install(FILES ${LORNIC_KIT_DIR}/Lornic.lib ${LORNIC_KIT_DIR}/libLornic.dll.a ${LORNIC_KIT_DIR}/Lornic.def
            DESTINATION lib)
    install(FILES ${PROJECT_SOURCE_DIR}/lornic/python/lornic.py DESTINATION .)
  endif()
else()
  # The library's file carries its version block's version, and programs
  # built against it record the major version only.
  set_target_properties(lornic PROPERTIES VERSION ${LORNIC_VERSION} SOVERSION 3)
  set(libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  install(TARGETS vastel securinf_writer RUNTIME DESTINATION bin)
  # The audio endpoints listed and set from a shell, through the library.
  install(TARGETS lornicctl RUNTIME DESTINATION bin)
  # The audio layer is liblornic's own, not a library for others: it goes
  # into a directory of liblornic's, where liblornic finds it.
  set_target_properties(lornic PROPERTIES INSTALL_RPATH "$ORIGIN/lornic")
  install(TARGETS lornic LIBRARY DESTINATION ${libdir})
  install(TARGETS platform_audio LIBRARY DESTINATION ${libdir}/lornic)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/lornic/include/lornic DESTINATION include)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vastel)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vastel purges the recordings database of the Velmora recorder: it deletes the\n"
      "channels' volumes, leaves each channel one fresh empty volume and hands the\n"
      "space freed to the channel's reserve files. Its dialogs are drawn in the\n"
      "terminal, or take a line form where input is not a terminal. securinf_writer\n"
      "writes the recorder's security file. LornicLib (liblornic ${LORNIC_VERSION}) reads\n"
      "and sets the level, volume, mute, automatic gain control, input gain and\n"
      "names of audio endpoints.")
  # The dependencies are those of the binaries, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

include(CPack)
