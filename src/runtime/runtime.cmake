# The async runtime: worker pool and blocking pool over standalone asio.
add_library(kavro_runtime STATIC ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp)
target_include_directories(kavro_runtime PUBLIC ${ASIO_INCLUDE_DIR})
# Asio 1.22 decides between aligned_alloc and operator new from a macro of the standard
# library's configuration, which is not there yet in a file that includes asio first: two
# files then disagree on how to free a coroutine frame (AddressSanitizer sees the mismatch).
# Plain operator new everywhere is the same in every file and on every platform.
target_compile_definitions(kavro_runtime PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(kavro_runtime PUBLIC kavro_base Threads::Threads)

kavro_test(runtime_test ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp ${CMAKE_CURRENT_LIST_DIR}/runtime_test_asio_first.cpp)
target_link_libraries(runtime_test PRIVATE kavro_runtime)
