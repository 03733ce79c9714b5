# Security settings storage: the typed options file, the credential store
# over the system's data protection, and the security file.
target_sources(vastel_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/multi_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_ini.cpp
)
# The system's data protection: crypt32 on Windows; elsewhere the platform
# layer brings its own.
if(WIN32)
  target_link_libraries(vastel_logic PUBLIC crypt32)
endif()

# The tool that writes a security file (administrators, the demo, the
# scenario tests); a console program on both targets.
# Its work lies in a library of its own, which the security tests hold to
# what it must keep.
add_library(security_file_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/tools/security_file_writer.cpp)
target_link_libraries(security_file_writer PUBLIC vastel_logic)
add_executable(securinf_writer ${CMAKE_CURRENT_LIST_DIR}/tools/securinf_writer.cpp)
target_link_libraries(securinf_writer PRIVATE security_file_writer)
target_compile_definitions(securinf_writer PRIVATE VASTEL_VERSION="${VASTEL_VERSION}")
if(WIN32)
  # Its manifest (asInvoker: no elevation, no file virtualization) and its
  # version block, Vastel's version put in.
  string(REPLACE "." "," VASTEL_VERSION_NUMBERS "${VASTEL_VERSION},0,0")
  set(writer_resources ${CMAKE_CURRENT_BINARY_DIR}/securinf_writer_resources)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tools/securinf_writer.rc.in ${writer_resources}/securinf_writer.rc @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tools/securinf_writer.manifest.in
                 ${writer_resources}/securinf_writer.manifest @ONLY)
  velmora_add_resources(securinf_writer ${writer_resources}/securinf_writer.rc
    DEPENDS ${writer_resources}/securinf_writer.manifest)
endif()
