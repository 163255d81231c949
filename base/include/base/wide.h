// Windows text: the system's UTF-16 beside the program's UTF-8, and command lines.
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8, or none when the text holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view text);

// UTF-16 to UTF-8 with U+FFFD for an unpaired surrogate.
std::string narrow_lossy(std::wstring_view text);

// One argument quoted so that the C runtime's reading of a command line gives it back.
std::wstring quote_argument(std::wstring_view arg);

// The program and its arguments as one command line for CreateProcessW.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

// A program named without a folder, as CreateProcessW should start it: the system
// folder's copy when there is one (never one planted in the current folder), else the
// name as given for the search of PATH.
std::wstring program_path(std::wstring_view program);

// An environment variable as the system keeps it (UTF-16), or none when unset.
std::optional<std::wstring> wide_env(const wchar_t* name);

}  // namespace kavro

#endif
