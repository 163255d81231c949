include_guard(GLOBAL)

# KAVRO_SANITIZE: "" (none), "address" (AddressSanitizer with UndefinedBehaviorSanitizer)
# or "thread" (ThreadSanitizer). Every finding stops the program: nothing recovers. The
# asan and tsan presets build with -O1 -g1: line tables are all a report needs, and the
# build takes half the time of -O2 -g.
set(KAVRO_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address or thread")
set_property(CACHE KAVRO_SANITIZE PROPERTY STRINGS "" address thread)

if(KAVRO_SANITIZE STREQUAL "address")
  # The system's JavaScriptCore is built without RTTI, so UBSan's vptr check cannot read
  # its objects and fires on every virtual call into it.
  set(_kavro_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-sanitize=vptr)
elseif(KAVRO_SANITIZE STREQUAL "thread")
  set(_kavro_sanitizers -fsanitize=thread)
  # gcc warns that TSan does not model atomic_thread_fence, which asio uses.
  add_compile_options(-Wno-tsan)
elseif(NOT KAVRO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KAVRO_SANITIZE must be empty, address or thread, not ${KAVRO_SANITIZE}")
endif()

if(_kavro_sanitizers)
  add_compile_options(${_kavro_sanitizers} -fno-omit-frame-pointer)
  add_link_options(${_kavro_sanitizers})
endif()

# Code that runs inside another program with no sanitizer run time of its own (WebKit's
# web processes load the page extension): built without, since loading an instrumented
# library there fails.
function(kavro_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options AND _kavro_sanitizers)
      list(REMOVE_ITEM options ${_kavro_sanitizers})
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# The ThreadSanitizer report check, on reports of the shapes TSan writes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tsan_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tools/sanitizers/tsan_check_test.py)
