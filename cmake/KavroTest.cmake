# Tests are GoogleTest programs beside the code they test.
include_guard(GLOBAL)
find_package(GTest REQUIRED)
include(GoogleTest)
if(WIN32)
  # Under Wine; the tests are listed when they run (inside the sandbox), not when built.
  find_program(KAVRO_WINE wine REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRO_WINE})
endif()

# kavro_test(name [WRAPPER command...] [LOCK resource] SOURCES files...): a test program
# whose discovered tests run through WRAPPER when given (the launcher has to be set
# before the target is made); LOCK runs them one at a time with every other test that
# holds the same resource.
function(kavro_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "WRAPPER;SOURCES")
  if(arg_WRAPPER)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${arg_WRAPPER}")
  endif()
  add_executable(${name} ${arg_SOURCES} ${arg_UNPARSED_ARGUMENTS})
  # All in one folder, where ../lib/ holds what the programs load (the page extension).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  # Labelled with the program's name, so that a build can run some programs' tests alone.
  set(properties PROPERTIES LABELS ${name})
  if(arg_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(WIN32)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 ${properties})
  endif()
endfunction()

# A path as a program under Wine names it: Wine's drive Z: is the Linux root.
function(kavro_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
