/*
 * Converts between UTF-8 and Windows UTF-16 text, and builds on wide strings to quote command
 * lines, locate programs and read environment variables. Conversions ask the system for the size
 * first and then fill a string of that size.
 */
#include "base/wide.h"

#include <windows.h>

namespace kavro {

std::wstring widen(std::string_view text) {
  // The conversion call rejects a length of zero, so empty text is answered before it.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

static std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the measuring call return 0, which ends
  // here as no value; with flags 0 it is replaced instead.
  if (bytes <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::optional<std::string> narrow(std::wstring_view text) { return to_utf8(text, WC_ERR_INVALID_CHARS); }

std::string narrow_lossy(std::wstring_view text) { return to_utf8(text, 0).value_or(std::string()); }

std::wstring quote_argument(std::wstring_view arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quotation mark: doubled there, the mark escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = quote_argument(program);
  for (const std::wstring& arg : args) line += L" " + quote_argument(arg);
  return line;
}

std::wstring program_path(std::wstring_view program) {
  if (program.find_first_of(L"\\/:") != std::wstring_view::npos) return std::wstring(program);
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A length of MAX_PATH or more is the size needed, not a path written to the buffer.
  if (length == 0 || length >= MAX_PATH) return std::wstring(program);
  std::wstring path = std::wstring(system, length) + L"\\" + std::wstring(program);
  if (!path.ends_with(L".exe")) path += L".exe";
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::wstring(program);
  return path;
}

std::optional<std::wstring> wide_env(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    // A length of 0 means either unset or empty, and the last error tells them apart, so an older
    // error must be cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // When the buffer is too small the length includes the terminator: a value of 64 units returns
    // 65, and the next pass returns 64, which fits. It loops because the variable may grow between
    // calls.
    value.resize(length);
  }
}

}  // namespace kavro
