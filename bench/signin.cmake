# Shared sign-in benchmarks (bench/run_all.sh runs them; by hand inside tools/with-keyring.sh):
#   bench_signin_state [PROGRAM]   "--kavro-signin-state" as a whole process, beside
#                                  `secret-tool lookup` of the same entry
#   bench_handoff_curl BASE        the hand-off's requests and store work, plainly
#   bench_signin_lock              acquire + release of the device lock, uncontended
add_executable(bench_empty_program ${CMAKE_CURRENT_LIST_DIR}/empty_program.cpp)
add_executable(bench_signin_state ${CMAKE_CURRENT_LIST_DIR}/signin_state_bench.cpp)
target_compile_definitions(bench_signin_state PRIVATE
  KAVRO_STATE_PROGRAM="$<TARGET_FILE:kavro-booking-slotra>"
  KAVRO_EMPTY_PROGRAM="$<TARGET_FILE:bench_empty_program>" KAVRO_VAULT_SERVICE="${VAULT_SERVICE}")
add_executable(bench_handoff_curl ${CMAKE_CURRENT_LIST_DIR}/handoff_curl.cpp)
target_link_libraries(bench_handoff_curl PRIVATE kavro_shared_signin kavro_app PkgConfig::CURL)
add_executable(bench_signin_lock ${CMAKE_CURRENT_LIST_DIR}/signin_lock_bench.cpp)
target_link_libraries(bench_signin_lock PRIVATE kavro_shared_signin)
