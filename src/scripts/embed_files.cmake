# Writes OUTPUT: a C++ source defining PAGE_STARTUP_SCRIPT from STARTUP_SCRIPT (with
# @KAVRO_WEB_DOMAIN@ replaced by WEB_DOMAIN) and OFFLINE_PAGE_TEMPLATE from OFFLINE_PAGE.
# A file that is missing or empty stops the build: the shell needs both.
# Run as: cmake -DOUTPUT=... -DWEB_DOMAIN=... -DSTARTUP_SCRIPT=... -DOFFLINE_PAGE=... -P embed_files.cmake

function(embed_as_literal name file replace_domain out_var)
  if(NOT file OR NOT EXISTS "${file}")
    message(FATAL_ERROR "embedded page file missing: ${file}")
  endif()
  file(READ "${file}" content)
  if(content STREQUAL "")
    message(FATAL_ERROR "embedded page file empty: ${file}")
  endif()
  if(replace_domain)
    string(REPLACE "@KAVRO_WEB_DOMAIN@" "${WEB_DOMAIN}" content "${content}")
  endif()
  # Bytes as \xHH escapes: exact for any content, and no delimiter to collide with.
  set(scratch "${OUTPUT}.${name}.tmp")
  file(WRITE "${scratch}" "${content}")
  file(READ "${scratch}" hex HEX)
  file(REMOVE "${scratch}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 20 bytes (80 characters of escapes) per line.
  string(REGEX REPLACE "(................................................................................)"
         "\\1\"\n    \"" escaped "${escaped}")
  set(${out_var}
      "constexpr char ${name}_DATA[] =\n    \"${escaped}\";\n}  // namespace\nconst std::string_view ${name}{${name}_DATA, sizeof(${name}_DATA) - 1};\nnamespace {\n"
      PARENT_SCOPE)
endfunction()

embed_as_literal(PAGE_STARTUP_SCRIPT "${STARTUP_SCRIPT}" TRUE startup_literal)
embed_as_literal(OFFLINE_PAGE_TEMPLATE "${OFFLINE_PAGE}" FALSE offline_literal)

set(source "// Generated from src/scripts/ at build time; do not edit.
#include <string_view>

#include \"scripts/page_script.h\"

namespace kavro {
namespace {
${startup_literal}${offline_literal}}  // namespace
}  // namespace kavro
")

file(WRITE "${OUTPUT}" "${source}")
