# The components' versions, read from the binaries' own version blocks, so a
# release changes each in one place: Vastel's (3.60: its programs and the
# vastel package) and LornicLib's (3.76: the library, lornicctl and their
# packages).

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

# The project's copyright, its terms and where to report bugs, as the
# packages' copyright file gives them (packaging/debian/copyright): the
# programs' --version and --help say the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/copyright copyright_lines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
set(in_licence FALSE)
foreach(line IN LISTS copyright_lines)
  if(line MATCHES "^Upstream-Contact: (.*<([^>]+)>)$")
    set(VELMORA_CONTACT "${CMAKE_MATCH_1}")
    set(VELMORA_BUG_ADDRESS ${CMAKE_MATCH_2})
  elseif(line MATCHES "^Copyright: (.+)$")
    set(VELMORA_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^License: ")
    set(in_licence TRUE)
  elseif(in_licence AND line MATCHES "^ (.+)$" AND NOT DEFINED VELMORA_TERMS)
    set(VELMORA_TERMS "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT VELMORA_BUG_ADDRESS OR NOT VELMORA_COPYRIGHT OR NOT VELMORA_TERMS)
  message(FATAL_ERROR "packaging/debian/copyright gives no Upstream-Contact, Copyright or License text")
endif()
