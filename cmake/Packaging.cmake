# The packages of a build. On Linux the Debian packages (vastel, liblornic3,
# liblornic-dev, lornicctl; cmake/DebianPackages.cmake, target `debs`); on
# Windows `cpack` makes a zip in two folders: the programs, with a short text
# on where each goes, and the kit for building programs against Lornic.dll.
# The versions are read from the binaries' own version blocks
# (cmake/Versions.cmake), so a release changes each in one place.

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
  return()
endif()

set(CPACK_PACKAGE_NAME vastel)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${VASTEL_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora recorder database purge utility and LornicLib")
set(CPACK_PACKAGE_CONTACT "${VELMORA_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

# The zip unpacks into one folder named after the release, which holds two:
# Programs, what goes onto the recorder's machine, and Kit, what a developer
# builds a program against Lornic.dll with. Each has a ReadMe.txt whose
# commands work from that folder; the texts name the versions, so they are
# made at configure time.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "Vastel-${VASTEL_VERSION}-win32")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
install(TARGETS vastel securinf_writer lornic RUNTIME DESTINATION Programs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/ReadMe-win32.txt.in ${CMAKE_BINARY_DIR}/package-files/ReadMe.txt
               NEWLINE_STYLE CRLF @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/ReadMe.txt DESTINATION Programs)
if(TARGET lornic_kit)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/ReadMe-kit.txt.in ${CMAKE_BINARY_DIR}/package-files/kit/ReadMe.txt
                 NEWLINE_STYLE CRLF @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package-files/kit/ReadMe.txt DESTINATION Kit)
  install(FILES ${LORNIC_KIT_DIR}/Lornic.h ${LORNIC_KIT_DIR}/Lornic_c.h DESTINATION Kit/include)
  install(FILES ${LORNIC_KIT_DIR}/Lornic.lib ${LORNIC_KIT_DIR}/libLornic.dll.a ${LORNIC_KIT_DIR}/Lornic.def
          DESTINATION Kit/lib)
  # The library itself too: what is built in the kit, and lornic.py, find
  # it beside them.
  install(TARGETS lornic RUNTIME DESTINATION Kit)
  install(FILES ${PROJECT_SOURCE_DIR}/lornic/python/lornic.py DESTINATION Kit)
endif()

include(CPack)
