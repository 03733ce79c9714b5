# The release's versions, read from the binaries' own version blocks, so a
# release changes them in one place: Vastel's (3.60: the programs and every
# package of the release) and LornicLib's (3.76: the library's file).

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
