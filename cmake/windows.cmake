# The Windows build (tools/windows.sh): the shared sign-in library whole, the shell's
# executable in its command-line modes and the Windows steps of the shell, from the same
# sources as the Linux build wherever the platform does not differ. Tests run under Wine.
# The window layer's WebView2 back end is not built: no WebView2 SDK reaches this build.
if(NOT KAVRO_WINDOWS_PREFIX)
  message(FATAL_ERROR "KAVRO_WINDOWS_PREFIX names the folder with ICU and GoogleTest for mingw (tools/windows.sh)")
endif()
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_program(KAVRO_WINE wine REQUIRED)

# ICU's common library with the stub data library: character properties and the UTF-8
# macros are compiled in; nothing here reads an ICU data file.
add_library(PkgConfig::ICU INTERFACE IMPORTED)
set_target_properties(PkgConfig::ICU PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_WINDOWS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
  INTERFACE_LINK_LIBRARIES "${KAVRO_WINDOWS_PREFIX}/lib/libsicuuc.a;${KAVRO_WINDOWS_PREFIX}/lib/libsicudt.a")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_WINDOWS_PREFIX}/include)

configure_file(${CMAKE_SOURCE_DIR}/app/settings.h.in ${CMAKE_BINARY_DIR}/generated/app/settings.h @ONLY)

# Tests are found when they run (under Wine, inside the sandbox), not when they are built.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRO_WINE})
include(GoogleTest)
# kavro_test(name [LOCK resource] sources...): LOCK runs its cases one at a time with
# every other test holding the same resource.
function(kavro_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  set(properties)
  if(arg_LOCK)
    set(properties PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${properties})
endfunction()
# Wine's drive Z: is the root of the Linux file system.
function(kavro_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

add_library(kavro_base STATIC base/io_error_windows.cpp base/wide_windows.cpp base/unicode.cpp)
target_include_directories(kavro_base PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kavro_base PUBLIC PkgConfig::ICU)

add_subdirectory(desktop-shell/shared-signin)

# The shell's Windows steps: title, boot language, installer start, invoke key, own
# executable, and the command-line modes.
set(main ${CMAKE_SOURCE_DIR}/src/main)
add_library(kavro_windows_steps STATIC
  ${main}/window_title.cpp ${main}/window_title_windows.cpp
  ${main}/boot_lang.cpp ${main}/child_output_windows.cpp
  ${main}/installer_start_windows.cpp ${main}/own_executable_windows.cpp
  ${CMAKE_SOURCE_DIR}/webview/invoke_key.cpp ${CMAKE_SOURCE_DIR}/webview/invoke_key_windows.cpp)
target_include_directories(kavro_windows_steps PUBLIC ${CMAKE_SOURCE_DIR}/webview/include)
target_link_libraries(kavro_windows_steps PUBLIC kavro_base nlohmann_json::nlohmann_json bcrypt)

add_library(kavro_cli STATIC ${main}/cli_modes.cpp)
target_link_libraries(kavro_cli PUBLIC kavro_shared_signin)

# A GUI-subsystem program: starting it opens no console window.
add_executable(kavro-booking-slotra WIN32 ${main}/main_windows.cpp)
target_link_libraries(kavro-booking-slotra PRIVATE kavro_cli)
target_link_options(kavro-booking-slotra PRIVATE -municode)

# Small programs the tests start: the title as a process sees it, and an installer
# stand-in that records how it was started.
add_executable(kavro_title_probe ${main}/windows_test_programs.cpp)
target_compile_definitions(kavro_title_probe PRIVATE KAVRO_TITLE_PROBE)
target_link_libraries(kavro_title_probe PRIVATE kavro_windows_steps)
target_link_options(kavro_title_probe PRIVATE -municode)
add_executable(kavro_record_start ${main}/windows_test_programs.cpp)
target_compile_definitions(kavro_record_start PRIVATE KAVRO_RECORD_START)
target_link_libraries(kavro_record_start PRIVATE kavro_windows_steps)
target_link_options(kavro_record_start PRIVATE -municode)

kavro_test(windows_steps_test
  ${main}/window_title_test.cpp
  ${main}/windows_steps_test.cpp
  ${CMAKE_SOURCE_DIR}/webview/invoke_key_test.cpp)
target_link_libraries(windows_steps_test PRIVATE kavro_windows_steps)
kavro_wine_path(record_start $<TARGET_FILE:kavro_record_start>)
target_compile_definitions(windows_steps_test PRIVATE KAVRO_RECORD_START="${record_start}")
add_dependencies(windows_steps_test kavro_record_start)

# Wine gives a process the UI language of the LC_ALL it starts with (in the locales that
# tools/windows.sh makes): Persian with any sublanguage gives the Persian title.
foreach(case "fa_IR.UTF-8|رزرو و زمان‌بندی" "en_US.UTF-8|Booking" "ar_EG.UTF-8|Booking")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 locale)
  list(GET case 1 title)
  add_test(NAME WindowTitleWindows.UiLanguage.${locale}
    COMMAND bash -c [=[out=$(LC_ALL=$0 LOCPATH=$KAVRO_TEST_LOCPATH "$1" "$2") && [ "$out" = "$3" ] || { echo "got '$out'"; exit 1; }]=]
            ${locale} ${KAVRO_WINE} $<TARGET_FILE:kavro_title_probe> ${title})
endforeach()

# They share the product's own credential: one at a time.
kavro_test(kavro_cli_modes_test LOCK wincred-product ${main}/cli_modes_test.cpp)
target_link_libraries(kavro_cli_modes_test PRIVATE kavro_cli kavro_signin_test_support)
kavro_wine_path(shell_exe $<TARGET_FILE:kavro-booking-slotra>)
target_compile_definitions(kavro_cli_modes_test PRIVATE KAVRO_CLI_SHELL="${shell_exe}")
add_dependencies(kavro_cli_modes_test kavro-booking-slotra)
