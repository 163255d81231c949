# The page-command dispatcher and the shell's own commands.
set(_commands_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(kavro_commands STATIC
  ${_commands_dir}/args.cpp
  ${_commands_dir}/utf8.cpp
  ${_commands_dir}/process.cpp
  ${_commands_dir}/speech.cpp
  ${_commands_dir}/base64.cpp
  ${_commands_dir}/update.cpp
  ${_commands_dir}/update_exit.cpp
  ${_commands_dir}/own_page.cpp
  ${_commands_dir}/window_commands.cpp
  ${_commands_dir}/dispatch.cpp
)
if(WIN32)
  target_sources(kavro_commands PRIVATE ${_commands_dir}/installer_start_windows.cpp
                                        ${_commands_dir}/own_executable_windows.cpp)
else()
  target_sources(kavro_commands PRIVATE ${_commands_dir}/installer_start_posix.cpp
                                        ${_commands_dir}/own_executable_posix.cpp)
endif()
target_link_libraries(kavro_commands PUBLIC kavro_runtime kavro_base nlohmann_json::nlohmann_json
  PkgConfig::ICU Threads::Threads)
foreach(dep kavro_webview kavro_weburl kavro_app kavro_shell)
  # Linked once the module builds; until then only the tests that need none of them run.
  if(TARGET ${dep})
    target_link_libraries(kavro_commands PUBLIC ${dep})
  endif()
endforeach()
if(NOT TARGET kavro_webview)
  target_include_directories(kavro_commands PUBLIC ${CMAKE_SOURCE_DIR}/webview/include)
endif()

kavro_test(args_test ${_commands_dir}/args_test.cpp ${_commands_dir}/utf8_test.cpp)
target_link_libraries(args_test PRIVATE kavro_commands)

kavro_test(speech_test ${_commands_dir}/speech_test.cpp)
target_link_libraries(speech_test PRIVATE kavro_commands)

kavro_test(base64_test ${_commands_dir}/base64_test.cpp)
target_link_libraries(base64_test PRIVATE kavro_commands)

kavro_test(update_test ${_commands_dir}/update_test.cpp)
target_link_libraries(update_test PRIVATE kavro_commands)

if(TARGET kavro_webview AND TARGET kavro_weburl AND TARGET kavro_shell)
  kavro_test(window_commands_test ${_commands_dir}/window_commands_test.cpp)
  target_link_libraries(window_commands_test PRIVATE kavro_commands)
  kavro_test(dispatch_test ${_commands_dir}/dispatch_test.cpp)
  target_link_libraries(dispatch_test PRIVATE kavro_commands kavro_app)
endif()
