# Tests of the shared sign-in library: real files, processes, a loopback web host and a
# Secret Service of its own.
set(signin_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
if(WIN32)
  include(${signin_tests}/windows_tests.cmake)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_library(kavro_signin_test_support INTERFACE)
target_compile_definitions(kavro_signin_test_support INTERFACE
  KAVRO_PYTHON="${Python3_EXECUTABLE}"
  KAVRO_WEB_HOST_SCRIPT="${signin_tests}/web_host.py"
  KAVRO_WITH_KEYRING="${CMAKE_SOURCE_DIR}/tools/with-keyring.sh")
target_link_libraries(kavro_signin_test_support INTERFACE kavro_shared_signin)

# Tests that need no credential store.
foreach(name record url dir net)
  kavro_test(kavro_signin_${name}_test ${signin_src}/${name}_test.cpp)
  target_link_libraries(kavro_signin_${name}_test PRIVATE kavro_signin_test_support)
endforeach()

# Tests that use the Secret Service run inside tools/with-keyring.sh: a private bus and
# keyring of their own, or the session of tools/with-session.sh when already inside one.
# The wrapper reaches each discovered test as the target's launcher, which has to be
# set before the target is made.
function(kavro_keyring_test name)
  set(CMAKE_CROSSCOMPILING_EMULATOR "bash;${CMAKE_SOURCE_DIR}/tools/with-keyring.sh")
  kavro_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kavro_signin_test_support)
endfunction()

kavro_keyring_test(kavro_signin_vault_test ${signin_src}/vault_test.cpp)
kavro_keyring_test(kavro_signin_operations_test ${signin_src}/operations_test.cpp)
