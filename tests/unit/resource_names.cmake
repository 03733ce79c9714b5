# Compiles the program's resource scripts twice, with the Windows headers
# (windres's own preprocessor, mingw-w64's) and as the POSIX build does
# (OURS: the C compiler at hand and platform/posix/resources), and fails
# where the two .res images differ in a byte.
#   cmake -DWINDRES=... -DOURS=... -DSOURCE=... -DWORK=... -P resource_names.cmake
file(MAKE_DIRECTORY ${WORK})
set(includes -I ${SOURCE}/vastel/resources -I ${SOURCE}/tests/unit)
foreach(script vastel/resources/Vastel.rc tests/unit/dialogs_test.rc)
  get_filename_component(name ${script} NAME_WE)
  execute_process(COMMAND ${WINDRES} ${includes} -O res -i ${SOURCE}/${script} -o ${WORK}/${name}.windows.res
                  RESULT_VARIABLE windows)
  execute_process(COMMAND ${WINDRES} ${OURS} ${includes} -O res -i ${SOURCE}/${script} -o ${WORK}/${name}.posix.res
                  RESULT_VARIABLE posix)
  if(NOT windows EQUAL 0 OR NOT posix EQUAL 0)
    message(FATAL_ERROR "${script}: windres failed (${windows} with the Windows headers, ${posix} with ours)")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name}.windows.res ${WORK}/${name}.posix.res
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${script}: platform/posix/resources gives other bytes than the Windows headers")
  endif()
  message(STATUS "${script}: the same bytes both ways")
endforeach()
