# The command-line sign-in modes of the shell's executable.
add_library(kavro_cli STATIC ${CMAKE_CURRENT_SOURCE_DIR}/main/cli_modes.cpp)
target_link_libraries(kavro_cli PUBLIC kavro_shared_signin)

# The tests run the modes as processes: the shell itself when KAVRO_CLI_PROGRAM names
# it, else a small driver that makes the same two calls.
add_executable(kavro_cli_driver ${CMAKE_CURRENT_SOURCE_DIR}/main/cli_modes_driver.cpp)
target_link_libraries(kavro_cli_driver PRIVATE kavro_cli)

# Each test has a keyring of its own: the modes use the product's own entry.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CMAKE_CROSSCOMPILING_EMULATOR "bash;${CMAKE_SOURCE_DIR}/tools/with-keyring.sh;--private")
kavro_test(kavro_cli_modes_test ${CMAKE_CURRENT_SOURCE_DIR}/main/cli_modes_test.cpp)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
target_link_libraries(kavro_cli_modes_test PRIVATE kavro_cli)
target_compile_definitions(kavro_cli_modes_test PRIVATE
  KAVRO_CLI_DRIVER="$<TARGET_FILE:kavro_cli_driver>"
  KAVRO_PYTHON="${Python3_EXECUTABLE}"
  KAVRO_WEB_HOST_SCRIPT="${CMAKE_SOURCE_DIR}/desktop-shell/shared-signin/tests/web_host.py"
  KAVRO_WITH_KEYRING="${CMAKE_SOURCE_DIR}/tools/with-keyring.sh")
add_dependencies(kavro_cli_modes_test kavro_cli_driver)
