# kavro_signin: the shell's side of the shared sign-in: the start-up hand-off, the
# sign-in page commands and the signed-out-elsewhere watcher.
set(_signin_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET kavro_shared_signin AND TARGET kavro_commands AND TARGET kavro_webview)
  add_library(kavro_signin STATIC
    ${_signin_dir}/last_seen.cpp
    ${_signin_dir}/startup.cpp
    ${_signin_dir}/watcher.cpp
    ${_signin_dir}/commands.cpp)
  target_link_libraries(kavro_signin PUBLIC kavro_shared_signin kavro_commands kavro_runtime
                                            kavro_webview kavro_weburl kavro_app kavro_base)
  # The dispatcher's table names the sign-in commands, so whatever links the dispatcher
  # links them too (a cycle of two static libraries, which CMake repeats on the line).
  target_link_libraries(kavro_commands PUBLIC kavro_signin)

  # A real window on the test display.
  kavro_test(kavro_signin_watcher_test ${_signin_dir}/watcher_test.cpp)
  target_link_libraries(kavro_signin_watcher_test PRIVATE kavro_signin)

  # Against the loopback web host and a Secret Service of the test's own.
  if(TARGET kavro_signin_test_support)
    set(CMAKE_CROSSCOMPILING_EMULATOR "bash;${CMAKE_SOURCE_DIR}/tools/with-keyring.sh;--private")
    kavro_test(kavro_signin_startup_test ${_signin_dir}/startup_test.cpp)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
    target_link_libraries(kavro_signin_startup_test PRIVATE kavro_signin kavro_signin_test_support)
  endif()
endif()
