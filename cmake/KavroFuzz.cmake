# Fuzz targets. Each is a libFuzzer entry point beside the code it tests, with a small
# seed corpus committed beside it and an oracle inside that aborts on a wrong answer.
#
# KAVRO_FUZZ=ON (clang only; the "fuzz" preset): every object is built for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, and each target is a fuzzer;
# tools/fuzz.sh runs them. Otherwise each target is built with a small driver that runs
# the entry point over the files it is given, and CTest replays the seed corpus.
include_guard(GLOBAL)
set(KAVRO_FUZZ_REPLAY ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay.cpp)
option(KAVRO_FUZZ "Build the fuzz targets as libFuzzer programs (needs clang)" OFF)

if(KAVRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KAVRO_FUZZ needs clang (the fuzz preset uses clang++-14)")
  endif()
  if(KAVRO_SANITIZE)
    message(FATAL_ERROR "KAVRO_FUZZ brings its own sanitizers; leave KAVRO_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz)
endif()

# kavro_fuzz(NAME CORPUS-DIR SOURCES... [LIBRARIES...] [OPTIONS...]): the target is made of
# SOURCES (the entry point first; further sources are the code under test when its library
# holds more than the fuzzer needs) and links LIBRARIES; OPTIONS are libFuzzer flags of its
# own for tools/fuzz.sh.
function(kavro_fuzz name corpus)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LIBRARIES;OPTIONS")
  if(KAVRO_FUZZ)
    add_executable(${name} ${arg_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz ${name})
    # -runs=0: only the corpus, no mutations (and nothing written into it).
    add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${corpus})
  else()
    add_executable(${name} ${arg_SOURCES} ${KAVRO_FUZZ_REPLAY})
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
  endif()
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz;${name}")
  # For tools/fuzz.sh: one line "NAME PROGRAM SEED-CORPUS [OPTION...]" per target.
  list(JOIN arg_OPTIONS " " options)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
       CONTENT "${name} $<TARGET_FILE:${name}> ${corpus} ${options}\n")
endfunction()
