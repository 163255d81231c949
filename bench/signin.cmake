# Shared sign-in benchmarks (run by hand, best inside tools/with-keyring.sh):
#   bench_signin_state [PROGRAM]   "--kavro-signin-state" as a whole process
#   bench_signin_lock              acquire + release of the device lock, uncontended
add_executable(bench_empty_program ${CMAKE_CURRENT_LIST_DIR}/empty_program.cpp)
# The command-line modes alone, as the state mode would cost without WebKit linked.
add_executable(bench_cli_state_program ${CMAKE_CURRENT_LIST_DIR}/cli_state_program.cpp)
target_link_libraries(bench_cli_state_program PRIVATE kavro_cli kavro_app)
add_executable(bench_signin_state ${CMAKE_CURRENT_LIST_DIR}/signin_state_bench.cpp)
target_compile_definitions(bench_signin_state PRIVATE
  KAVRO_STATE_PROGRAM="$<TARGET_FILE:bench_cli_state_program>"
  KAVRO_EMPTY_PROGRAM="$<TARGET_FILE:bench_empty_program>")
add_executable(bench_signin_lock ${CMAKE_CURRENT_LIST_DIR}/signin_lock_bench.cpp)
target_link_libraries(bench_signin_lock PRIVATE kavro_shared_signin)
