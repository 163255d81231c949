# The async runtime: worker pool and blocking pool over standalone asio.
add_library(kavro_runtime STATIC ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp)
target_include_directories(kavro_runtime PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(kavro_runtime PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kavro_runtime PUBLIC kavro_base Threads::Threads)

kavro_test(runtime_test ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp)
target_link_libraries(runtime_test PRIVATE kavro_runtime)
