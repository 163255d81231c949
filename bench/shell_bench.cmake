# Whole-shell benchmarks (bench/run_all.sh runs them all and writes bench/results.md).
# Their reference: a bare WebKitGTK view running the same page code (bench_bare_view).
add_executable(bench_bare_view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
target_link_libraries(bench_bare_view PRIVATE kavro_webview kavro_webview_core PkgConfig::WEBKIT)
