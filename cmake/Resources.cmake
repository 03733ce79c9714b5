# Resource scripts are compiled by mingw-w64's windres for both targets: into
# an object linked into the PE file on Windows, and into a .res image that
# the POSIX build embeds, so both read exactly the same templates. Off
# Windows the scripts are preprocessed by the C compiler at hand, with the
# names they use from <windows.h> in platform/posix/resources: the Linux
# build needs windres (binutils-mingw-w64-i686) but no Windows compiler.
# Where one is installed, tests/unit holds the result to the one its own
# headers give.
if(NOT WIN32)
  find_program(VELMORA_WINDRES NAMES i686-w64-mingw32-windres x86_64-w64-mingw32-windres windres REQUIRED)
  set(VELMORA_RC_PREPROCESS --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E --preprocessor-arg=-xc
      --preprocessor-arg=-DRC_INVOKED -I ${PROJECT_SOURCE_DIR}/platform/posix/resources)
endif()

# velmora_add_resources(<target> <script.rc> [INCLUDE dirs...] [DEPENDS files...])
function(velmora_add_resources target script)
  cmake_parse_arguments(ARG "" "" "INCLUDE;DEPENDS" ${ARGN})
  get_filename_component(name ${script} NAME_WE)
  get_filename_component(dir ${script} DIRECTORY)
  set(includes -I ${dir})
  foreach(include ${ARG_INCLUDE})
    list(APPEND includes -I ${include})
  endforeach()
  if(WIN32)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.res.o)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_RC_COMPILER} ${includes} -O coff -i ${script} -o ${out}
      DEPENDS ${script} ${ARG_DEPENDS} VERBATIM)
    target_sources(${target} PRIVATE ${out})
  else()
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}.res)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.c)
    add_custom_command(OUTPUT ${res}
      COMMAND ${VELMORA_WINDRES} ${VELMORA_RC_PREPROCESS} ${includes} -O res -i ${script} -o ${res}
      DEPENDS ${script} ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/platform/posix/resources/windows.h VERBATIM)
    add_custom_command(OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DIN=${res} -DOUT=${src} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedRes.cmake
      DEPENDS ${res} ${PROJECT_SOURCE_DIR}/cmake/EmbedRes.cmake VERBATIM)
    target_sources(${target} PRIVATE ${src})
  endif()
endfunction()

# Vastel's own resource script (its dialogs, icon, manifest and version
# block), for the program and for the tests that read its templates the way
# the program does.
function(velmora_add_vastel_resources target)
  set(dir ${PROJECT_SOURCE_DIR}/vastel/resources)
  velmora_add_resources(${target} ${dir}/Vastel.rc
    DEPENDS ${dir}/resource.h ${dir}/DatabaseClearDialogIcon8.ico ${dir}/Vastel.manifest)
endfunction()
