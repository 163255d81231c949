# The page start-up script is plain browser JavaScript; its tests run under Node's test runner.
add_test(NAME page_startup_script COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/page_startup_test.mjs)
