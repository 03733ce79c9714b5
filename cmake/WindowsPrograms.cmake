# Small Windows programs of the Linux build, run under Wine: the helper that
# holds a named mutex in a Wine prefix for the Linux program
# (platform/posix/wine/guard.c, shipped in the vastel package) and the
# holders the tests run there. They are cross-compiled with mingw-w64's i686
# compiler where it is installed. Without it they are left out: the Linux
# program then refuses to start beside a Wine prefix (it cannot ask Wine
# whether the recorder runs), the tests that need them say they were not
# built, and the vastel package, which must carry the helper, is not made.
if(NOT WIN32)
  find_program(VELMORA_MINGW_CC NAMES i686-w64-mingw32-gcc-win32 i686-w64-mingw32-gcc)
  find_program(VELMORA_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
  # The booted prefix the Linux tests beside Wine share (made by their
  # fixture on first use, tests/wine) and the benchmark uses.
  set(VELMORA_LINUX_WINEPREFIX ${PROJECT_SOURCE_DIR}/build/wineprefix-linux CACHE PATH
      "The Wine prefix of the Linux tests beside Wine")
endif()

# velmora_add_windows_program(<target> <output> SOURCES files... [INCLUDE dirs...])
# Makes <output> (a console program, static, stripped) from C or C++
# sources; does nothing where the compiler is missing.
function(velmora_add_windows_program target output)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE" ${ARGN})
  set(cxx FALSE)
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "\\.cpp$")
      set(cxx TRUE)
    endif()
  endforeach()
  if(cxx)
    set(compiler ${VELMORA_MINGW_CXX})
    set(flags -std=c++17 -static-libstdc++)
  else()
    set(compiler ${VELMORA_MINGW_CC})
    set(flags -std=c11)
  endif()
  if(NOT compiler)
    return()
  endif()
  set(includes)
  foreach(include ${ARG_INCLUDE})
    list(APPEND includes -I ${include})
  endforeach()
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${compiler} ${flags} -Os -s -static -static-libgcc -mconsole -Wall -Wextra ${includes}
            -o ${output} ${ARG_SOURCES}
    DEPENDS ${ARG_SOURCES} VERBATIM
    COMMENT "Windows program ${target}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
