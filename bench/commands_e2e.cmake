# Installer throughput end to end (bench/installer_throughput.py, run inside the e2e
# sandbox): the shell's kavro_update_chunk beside a bare WebKitGTK message handler.
add_executable(bench_raw_message_sink ${CMAKE_CURRENT_LIST_DIR}/raw_message_sink.cpp)
target_link_libraries(bench_raw_message_sink PRIVATE PkgConfig::WEBKIT)
