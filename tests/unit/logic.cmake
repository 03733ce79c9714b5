# Unit tests of the logic and of the platform calls it relies on: built for
# both targets (under Wine for the win32 build).
add_executable(vastel_unit_tests
  crt32_test.cpp
  durable_write_test.cpp
  ini_test.cpp
  log_test.cpp
  platform_contract_test.cpp
)
target_include_directories(vastel_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vastel_unit_tests PRIVATE vastel_logic GTest::gtest_main)
# The tables measured under Wine that the names are held to.
target_compile_definitions(vastel_unit_tests PRIVATE VELMORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_test(NAME vastel_unit_tests COMMAND vastel_unit_tests)

# The POSIX platform layer's own seams (fault injection, the settable clock,
# the front ends), and what uses them.
if(NOT WIN32)
  add_executable(posix_platform_tests
    posix_platform_test.cpp
    hostile_files_test.cpp
    log_clock_test.cpp
    log_long_test.cpp
    error_class_test.cpp
  )
  # The layer's own header too: a few of its tables are held to their
  # measurements directly.
  target_include_directories(posix_platform_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/platform/posix/win32)
  target_compile_definitions(posix_platform_tests PRIVATE VELMORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_libraries(posix_platform_tests PRIVATE vastel_logic GTest::gtest_main)
  add_test(NAME posix_platform_tests COMMAND posix_platform_tests)
endif()

# The dialogs' support: the icon by colour depth on both targets, and on
# POSIX systems the dialog host that runs the program's dialog procedures.
# The executable carries the program's resources and a few of its own.
add_executable(dialog_tests dialogs_test.cpp)
target_include_directories(dialog_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(dialog_tests PRIVATE vastel_logic GTest::gtest_main)
velmora_add_resources(dialog_tests ${CMAKE_CURRENT_SOURCE_DIR}/dialogs_test.rc
  INCLUDE ${PROJECT_SOURCE_DIR}/vastel/resources
  DEPENDS ${PROJECT_SOURCE_DIR}/vastel/resources/Vastel.rc
          ${PROJECT_SOURCE_DIR}/vastel/resources/resource.h
          ${PROJECT_SOURCE_DIR}/vastel/resources/DatabaseClearDialogIcon8.ico
          ${PROJECT_SOURCE_DIR}/vastel/resources/Vastel.manifest)
add_test(NAME dialog_tests COMMAND dialog_tests)
