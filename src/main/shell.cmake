# kavro_shell: start-up, setup and the main window, page globals, the offline page.
set(kavro_shell_dir ${CMAKE_CURRENT_LIST_DIR})
set(kavro_scripts_dir ${CMAKE_CURRENT_LIST_DIR}/../scripts)

# The page start-up script and the offline page template, compiled in. A shell without
# either is broken, so a missing file stops the configuration and an empty one the build.
set(kavro_embedded_cpp ${CMAKE_BINARY_DIR}/generated/src/main/embedded_scripts.cpp)
set(kavro_startup_script ${kavro_scripts_dir}/page_startup.js)
set(kavro_offline_page ${kavro_scripts_dir}/offline.html)
set(kavro_script_files ${kavro_startup_script} ${kavro_offline_page})
foreach(file IN LISTS kavro_script_files)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "embedded page file missing: ${file}")
  endif()
endforeach()
add_custom_command(
  OUTPUT ${kavro_embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${kavro_embedded_cpp} -DWEB_DOMAIN=${KAVRO_WEB_DOMAIN}
          -DSTARTUP_SCRIPT=${kavro_startup_script} -DOFFLINE_PAGE=${kavro_offline_page}
          -P ${kavro_shell_dir}/embed_files.cmake
  DEPENDS ${kavro_script_files} ${kavro_shell_dir}/embed_files.cmake
  COMMENT "Embedding the page start-up script and the offline page"
  VERBATIM)

add_library(kavro_shell STATIC
  ${kavro_shell_dir}/boot_lang.cpp
  ${kavro_shell_dir}/child_output_posix.cpp
  ${kavro_shell_dir}/env_switches.cpp
  ${kavro_shell_dir}/offline_page.cpp
  ${kavro_shell_dir}/offline_page_webkitgtk.cpp
  ${kavro_shell_dir}/page_script.cpp
  ${kavro_shell_dir}/setup.cpp
  ${kavro_shell_dir}/shell_main.cpp
  ${kavro_shell_dir}/start_address.cpp
  ${kavro_shell_dir}/window_title.cpp
  ${kavro_shell_dir}/window_title_posix.cpp
  ${kavro_embedded_cpp})
target_link_libraries(kavro_shell PUBLIC kavro_app kavro_webview kavro_weburl kavro_base
                                         PkgConfig::ICU PkgConfig::WEBKIT Threads::Threads)

kavro_test(shell_test
  ${kavro_shell_dir}/boot_lang_test.cpp
  ${kavro_shell_dir}/child_output_test.cpp
  ${kavro_shell_dir}/env_switches_test.cpp
  ${kavro_shell_dir}/offline_page_test.cpp
  ${kavro_shell_dir}/offline_page_webkitgtk_test.cpp
  ${kavro_shell_dir}/page_script_test.cpp
  ${kavro_shell_dir}/setup_test.cpp
  ${kavro_shell_dir}/shell_main_test.cpp
  ${kavro_shell_dir}/start_address_test.cpp
  ${kavro_shell_dir}/window_title_test.cpp
  # The shell's neighbours answer nothing here: these tests never open a window.
  ${CMAKE_CURRENT_LIST_DIR}/../standin/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../standin/commands.cpp
  # The real sign-in module once it builds (setup starts its watcher).
  $<$<NOT:$<TARGET_EXISTS:kavro_signin>>:${CMAKE_CURRENT_LIST_DIR}/../standin/signin.cpp>)
target_link_libraries(shell_test PRIVATE kavro_shell $<TARGET_NAME_IF_EXISTS:kavro_signin>)

# The embedding refuses a missing or empty page file rather than compiling in nothing.
foreach(case "empty=/dev/null" "missing=${CMAKE_CURRENT_BINARY_DIR}/no-such-page.js")
  string(REGEX REPLACE "=.*" "" broken_name "${case}")
  string(REGEX REPLACE "^[a-z]+=" "" broken "${case}")
  add_test(NAME embed_files_refuses_${broken_name}_file
           COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/embed_refusal.cpp
                   -DWEB_DOMAIN=${KAVRO_WEB_DOMAIN} -DSTARTUP_SCRIPT=${broken}
                   -DOFFLINE_PAGE=${kavro_offline_page} -P ${kavro_shell_dir}/embed_files.cmake)
  set_tests_properties(embed_files_refuses_${broken_name}_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "embedded page file ${broken_name}")
endforeach()
