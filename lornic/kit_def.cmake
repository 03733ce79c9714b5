# Writes the Windows kit's Lornic.def from the module definition file the
# DLL is linked with: every exported name as a program's linker sees it.
# The C interface's names keep their __stdcall decoration (LornicGetMute@8),
# as the import library tools take them with --kill-at (-k): the import
# symbol is _LornicGetMute@8, the name imported from the DLL LornicGetMute.
#
#   cmake -DIN=lornic/Lornic.def -DOUT=kit/Lornic.def -P kit_def.cmake
file(STRINGS "${IN}" lines)
set(out "; Lornic.dll's exports, for the import library tools: with --kill-at (-k)\n")
string(APPEND out "; the C interface's names are imported without their @ decoration.\n")
string(APPEND out ";   llvm-dlltool -m i386 -k -d Lornic.def -l Lornic.lib\n")
string(APPEND out ";   i686-w64-mingw32-dlltool -k -d Lornic.def -l libLornic.dll.a\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*;" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^[ \t]+([^ \t=]+)=([^ \t]+)[ \t]*$")
    set(name "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "@[0-9]+$" "" undecorated "${symbol}")
    if(undecorated STREQUAL name AND NOT symbol STREQUAL name)
      string(APPEND out "  ${symbol}\n")
    else()
      string(APPEND out "  ${name}\n")
    endif()
  else()
    string(APPEND out "${line}\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${out}")
