# The Debian packages of the Linux build, split as Debian splits a library:
#
#   vastel         vastel and securinf_writer, their manual pages, a short
#                  user's guide, the Windows helper vastel runs under Wine to
#                  hold the guard in a Wine prefix; the group velmora and the
#                  machine key
#   liblornic3     LornicLib, liblornic.so.3 (the soname's number is in the
#                  package's name, so that a later liblornic4 can stand
#                  beside it), with its audio layer
#   liblornic-dev  what building against LornicLib needs: the headers, the
#                  liblornic.so link and lornic.pc
#   lornicctl      the shell tool over LornicLib, in a package of its own
#                  named after its one program: whoever wants the library
#                  for the suite's programs gets no tool with it, and the
#                  purge utility brings in no sound system
#   python3-lornic the Python module lornic over the C interface
#
# All four come from one source, velmora, and each carries its component's
# version, read from its own version block: vastel Vastel's (3.60), the
# three of LornicLib LornicLib's (3.76), so that a fix of either gets a new
# version of its packages alone.
#
# The install rules below put each package's files into a component of its
# own. The packages are made by Debian's own tools, debhelper's, from those
# components (packaging/debian/build-debs.sh; target `debs`): they strip the
# binaries as Debian strips them, with the debug symbols apart in -dbgsym
# packages, compress what policy says, add the copyright file and the
# changelog, the dependencies dpkg-shlibdeps finds, the library's shlibs
# file and ldconfig trigger, and the maintainer scripts' parts.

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

# One library, found where the system finds libraries: no RUNPATH in it or
# in the programs built against it.
set_target_properties(lornic PROPERTIES VERSION ${LORNIC_VERSION} SOVERSION ${LORNIC_SOVERSION})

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
# A short guide for the people who run it (the project's README is for its
# developers); Debian's tools compress it, as policy asks of a text this long.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/doc/README.vastel DESTINATION share/doc/vastel RENAME README
        COMPONENT vastel)

install(TARGETS lornic LIBRARY DESTINATION ${libdir} COMPONENT lornic_runtime NAMELINK_COMPONENT lornic_dev)

# The public headers, under /usr/include/lornic/, which lornic.pc names:
# LornicLib's own and nothing else. On Linux the one COM interface they name
# comes from LornicCom.h, so they must compile with no header of the
# platform layer in reach.
file(GLOB lornic_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lornic/include/lornic/*.h)
foreach(header ${lornic_headers})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -x c++ -I${PROJECT_SOURCE_DIR}/lornic/include
                          ${header}
                  RESULT_VARIABLE header_result ERROR_VARIABLE header_errors)
  if(NOT header_result EQUAL 0)
    message(FATAL_ERROR "${header} does not compile with LornicLib's headers alone:\n${header_errors}")
  endif()
endforeach()
install(FILES ${lornic_headers} DESTINATION include/lornic COMPONENT lornic_dev)
# A program a newcomer builds first, as lornic(3) shows it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/doc/lornic_example.c DESTINATION share/doc/liblornic-dev/examples
        COMPONENT lornic_dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/lornic.pc.in ${package_files}/lornic.pc @ONLY)
install(FILES ${package_files}/lornic.pc DESTINATION ${libdir}/pkgconfig COMPONENT lornic_dev)

install(TARGETS lornicctl RUNTIME DESTINATION bin COMPONENT lornicctl)
# The Python module, for every Python 3 of the system; it loads the
# library by its soname.
install(FILES ${PROJECT_SOURCE_DIR}/lornic/python/lornic.py DESTINATION lib/python3/dist-packages
        COMPONENT lornic_python)

# The manual pages, written once in scdoc's plain format, made at build time
# (Debian's tools compress them in the packages).
find_program(SCDOC scdoc)
if(SCDOC)
  set(man_pages)
  foreach(page vastel.1 securinf_writer.1 lornicctl.1 lornic.3)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.scd.in ${package_files}/man/${page}.scd @ONLY)
    add_custom_command(OUTPUT ${package_files}/man/${page}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
              sh -c "'${SCDOC}' <${page}.scd >${page}.new && mv ${page}.new ${page}"
      DEPENDS ${package_files}/man/${page}.scd
      WORKING_DIRECTORY ${package_files}/man
      COMMENT "Manual page ${page}" VERBATIM)
    list(APPEND man_pages ${package_files}/man/${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${man_pages})
  install(FILES ${package_files}/man/vastel.1 ${package_files}/man/securinf_writer.1
          DESTINATION share/man/man1 COMPONENT vastel)
  install(FILES ${package_files}/man/lornicctl.1 DESTINATION share/man/man1 COMPONENT lornicctl)
  install(FILES ${package_files}/man/lornic.3 DESTINATION share/man/man3 COMPONENT lornic_dev)
else()
  message(WARNING "scdoc not found (scripts/deps.sh build installs it): the packages get no manual pages")
endif()

# --- The packages: debhelper's working directory, made here and filled by
# packaging/debian/build-debs.sh.

set(debian ${package_files}/debian)
file(REMOVE_RECURSE ${debian})
set(VELMORA_MAINTAINER "${VELMORA_CONTACT}")
set(LORNIC_PACKAGE ${lornic_package})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/control.in ${debian}/control @ONLY)
# The library's symbols file: every symbol it exports with the version that
# brought it, so a program depends on the oldest LornicLib that has what it
# calls. The C functions plainly, the members of CLornic by their C++ names.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/liblornic.symbols.in ${debian}/${lornic_package}.symbols @ONLY)
foreach(file copyright vastel.postinst vastel.postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${file} ${debian}/${file} COPYONLY)
endforeach()
# The source's changelog, made from the versions (the source takes Vastel's).
string(CONCAT changelog
  "velmora (${VASTEL_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${VASTEL_VERSION}: Vastel ${VASTEL_VERSION}, LornicLib ${LORNIC_VERSION}.\n\n"
  " -- ${VELMORA_MAINTAINER}  ${release_date}\n")
file(WRITE ${debian}/changelog "${changelog}")
# Each package, the install component it is made of, and its version.
file(WRITE ${debian}/packages
  "vastel vastel ${VASTEL_VERSION}\n"
  "${lornic_package} lornic_runtime ${LORNIC_VERSION}\n"
  "liblornic-dev lornic_dev ${LORNIC_VERSION}\n"
  "lornicctl lornicctl ${LORNIC_VERSION}\n"
  "python3-lornic lornic_python ${LORNIC_VERSION}\n")

# cmake --build --preset linux --target debs: the packages in
# build/linux/packages/ (the .deb files, and the -dbgsym .ddeb files).
add_custom_target(debs
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/debian/build-debs.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/packages
  DEPENDS vastel securinf_writer lornic lornicctl
  COMMENT "Debian packages in ${CMAKE_BINARY_DIR}/packages" VERBATIM USES_TERMINAL)
if(TARGET manpages)
  add_dependencies(debs manpages)
endif()
if(TARGET vastel_guard)
  add_dependencies(debs vastel_guard)
else()
  add_custom_command(TARGET debs PRE_BUILD COMMAND ${CMAKE_COMMAND} -E echo "${VELMORA_PACKAGE_BLOCKED}"
                     COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
