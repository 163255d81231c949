# Whole-shell benchmarks, run by hand inside the e2e sandbox (each prints its figure
# beside a reference measured in the same run):
#   bash bench/cold_start.sh BUILD   start to the panel's load event, and peak memory,
#                                    beside WebKitGTK's MiniBrowser
#   bash bench/roundtrip.sh BUILD    page-to-shell command round trip, beside
#                                    bench_raw_echo (a bare view that replies at once)
add_executable(bench_raw_echo ${CMAKE_CURRENT_LIST_DIR}/raw_echo.cpp)
target_link_libraries(bench_raw_echo PRIVATE PkgConfig::WEBKIT)
