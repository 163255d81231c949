# Shared sign-in benchmarks (run by hand, best inside tools/with-keyring.sh):
#   bench_signin_state [PROGRAM]   "--kavro-signin-state" as a whole process
#   bench_signin_lock              acquire + release of the device lock, uncontended
if(TARGET kavro_shared_signin)
  add_executable(bench_empty_program ${CMAKE_CURRENT_SOURCE_DIR}/empty_program.cpp)
  add_executable(bench_signin_state ${CMAKE_CURRENT_SOURCE_DIR}/signin_state_bench.cpp)
  if(TARGET kavro_cli_driver)
    target_compile_definitions(bench_signin_state PRIVATE
      KAVRO_STATE_PROGRAM="$<TARGET_FILE:kavro_cli_driver>")
  endif()
  target_compile_definitions(bench_signin_state PRIVATE
    KAVRO_EMPTY_PROGRAM="$<TARGET_FILE:bench_empty_program>")
  add_executable(bench_signin_lock ${CMAKE_CURRENT_SOURCE_DIR}/signin_lock_bench.cpp)
  target_link_libraries(bench_signin_lock PRIVATE kavro_shared_signin)
endif()
