# The installer piece decoder against a plain copy of the same bytes.
add_executable(bench_base64 ${CMAKE_CURRENT_LIST_DIR}/base64_bench.cpp)
target_link_libraries(bench_base64 PRIVATE kavro_commands)
