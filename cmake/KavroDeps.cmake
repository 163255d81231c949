# The system libraries the modules share, found once as global imported targets.
include_guard(GLOBAL)
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(WIN32)
  # Cross-built for Windows: what Debian has no mingw build of comes from the folder that
  # tools/windows.sh fills (ICU's common library with the stub data library, GoogleTest);
  # nlohmann/json is Debian's header package seen alone.
  if(NOT KAVRO_WINDOWS_PREFIX)
    message(FATAL_ERROR "KAVRO_WINDOWS_PREFIX names the folder with ICU and GoogleTest for mingw (tools/windows.sh)")
  endif()
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  add_library(PkgConfig::ICU INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::ICU PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_WINDOWS_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
    INTERFACE_LINK_LIBRARIES "${KAVRO_WINDOWS_PREFIX}/lib/libsicuuc.a;${KAVRO_WINDOWS_PREFIX}/lib/libsicudt.a")
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KAVRO_WINDOWS_PREFIX}/include)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
