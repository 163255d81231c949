# Tests are GoogleTest programs beside the code they test.
include_guard(GLOBAL)
find_package(GTest REQUIRED)
include(GoogleTest)

# kavro_test(name [WRAPPER command...] SOURCES files...): a test program whose discovered
# tests run through WRAPPER when given (the launcher has to be set before the target is
# made).
function(kavro_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WRAPPER;SOURCES")
  if(arg_WRAPPER)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${arg_WRAPPER}")
  endif()
  add_executable(${name} ${arg_SOURCES} ${arg_UNPARSED_ARGUMENTS})
  # All in one folder, where ../lib/ holds what the programs load (the page extension).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  # Labelled with the program's name, so that a build can run some programs' tests alone.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${name})
endfunction()
