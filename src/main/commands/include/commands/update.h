// Installer download in base64 pieces, and the installer's start with the hand-over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "command_kit/args.h"
#include "commands/update_slot.h"
#include "webview/webview.h"

namespace kavro {

struct UpdateBeginArgs {
  std::string filename;
  std::uint64_t total = 0;
};
struct UpdateChunkArgs {
  std::string data;
};
Result<UpdateBeginArgs> read_update_begin_args(const CommandArgs& args);
Result<UpdateChunkArgs> read_update_chunk_args(const CommandArgs& args);

enum class InstallerKind { Exe, Msi, AppImage, Deb };

// The kind by the ASCII lower-case ending of `name`; none for any other ending.
std::optional<InstallerKind> installer_kind(std::string_view name);

// The page's file name reduced to a safe file name of one of the kinds: the last path
// part, only [A-Za-z0-9._-], no dots at either end. Fails with "bad installer name"
// (empty, or over 128 bytes) or "unsupported installer kind".
Result<std::string> clean_installer_name(std::string_view filename);

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// -1 for an unknown total; else received/total as a percentage, halves away from zero,
// at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);
// {"received":..,"total":..,"percent":..} in that order.
nlohmann::ordered_json progress_payload(const UpdateProgress& progress);

// The command bodies. Each gives its reply value or its failure text.
Result<std::string> update_begin(UpdateSlot& slot, const UpdateBeginArgs& args);
Result<std::uint64_t> update_chunk(UpdateSlot& slot, std::string_view data,
                                   const std::function<void(const UpdateProgress&)>& emit_progress);
// On success `hand_over` has been called once, after the installer started.
Result<std::string> update_install(UpdateSlot& slot, const std::function<void()>& hand_over);

// Starts the installer of `kind` at `path` and lets it go; the I/O error text on failure.
Status<> start_installer(const std::filesystem::path& path, InstallerKind kind);

// Sends "kavro://update-progress" to every page.
Status<> emit_update_progress(const webview::App& app, const UpdateProgress& progress);
// The hand-over thread's body: 900 ms, then the exit request with code 0; when the loop
// has ended already, the layer's clean-up and _exit(0).
void exit_after_installer(webview::App app);

}  // namespace kavro
