#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <thread>

#include "commands/command_table.h"
#include "commands/speech.h"
#include "commands/update.h"
#include "commands/window_commands.h"
#include "runtime/runtime.h"
#include "signin/commands.h"

namespace kavro {

namespace {

using webview::Invoke;
using webview::Json;

// Synchronous commands: the loop thread, inputs in their order, the first failure decides.

Reply tts_stop_command(Invoke&) {
  tts_stop();
  return Json(nullptr);
}

Reply tts_speak_command(Invoke& invoke) {
  auto args = read_tts_speak_args(page_args(invoke));
  if (!args) return fail(std::move(args).error());
  return null_reply(tts_speak(*args));
}

Reply tts_available_command(Invoke&) { return Json(tts_available()); }

Reply gate_open_command(Invoke& invoke) { return null_reply(gate_open(invoke)); }

Reply app_ready_command(Invoke& invoke) { return null_reply(app_ready(invoke)); }

Reply open_app_window_command(Invoke& invoke) {
  auto args = read_open_app_window_args(page_args(invoke));
  if (!args) return fail(std::move(args).error());
  return null_reply(open_app_window(*args));
}

Reply update_begin_command(Invoke& invoke) {
  auto slot = registered_state<UpdateSlot>(invoke.webview.app());
  auto args = read_update_begin_args(page_args(invoke));
  if (!args) return fail(std::move(args).error());
  return value_reply(update_begin(*slot, *args));
}

Reply update_chunk_command(Invoke& invoke) {
  const webview::App app = invoke.webview.app();
  auto slot = registered_state<UpdateSlot>(app);
  auto args = read_update_chunk_args(page_args(invoke));
  if (!args) return fail(std::move(args).error());
  return value_reply(update_chunk(*slot, args->data, [&app](const UpdateProgress& progress) {
    (void)emit_update_progress(app, progress);
  }));
}

Reply update_install_command(Invoke& invoke) {
  const webview::App app = invoke.webview.app();
  auto slot = registered_state<UpdateSlot>(app);
  return value_reply(update_install(*slot, [&app] { std::thread(exit_after_installer, app).detach(); }));
}

// Asynchronous commands: tasks on the runtime's workers.

asio::awaitable<Reply> window_ctl_command(Invoke& invoke) {
  auto args = read_window_ctl_args(page_args(invoke));
  if (!args) co_return fail(std::move(args).error());
  co_return null_reply(window_ctl(invoke.webview, *args));
}

asio::awaitable<Reply> open_window_command(Invoke& invoke) {
  const webview::App app = invoke.webview.app();
  auto args = read_open_window_args(page_args(invoke));
  if (!args) co_return fail(std::move(args).error());
  co_return null_reply(open_window(app, *args));
}

constexpr std::array<CommandEntry, 17> COMMANDS = {{
    {"tts_stop", SyncCommand{tts_stop_command}},
    {"tts_speak", SyncCommand{tts_speak_command}},
    {"tts_available", SyncCommand{tts_available_command}},
    {"kavro_gate_open", SyncCommand{gate_open_command}},
    {"kavro_gate_show", SyncCommand{gate_open_command}},
    {"kavro_app_ready", SyncCommand{app_ready_command}},
    {"kavro_open_app_window", SyncCommand{open_app_window_command}},
    {"kavro_window_ctl", AsyncCommand{window_ctl_command}},
    {"kavro_open_window", AsyncCommand{open_window_command}},
    {"kavro_update_begin", SyncCommand{update_begin_command}},
    {"kavro_update_chunk", SyncCommand{update_chunk_command}},
    {"kavro_update_install", SyncCommand{update_install_command}},
    {"kavro_signin_state", SyncCommand{signin_state_command}},
    {"kavro_signin_mint", AsyncCommand{signin_mint_command}},
    {"kavro_signin_share", AsyncCommand{signin_share_command}},
    {"kavro_signin_forget", AsyncCommand{signin_forget_command}},
    {"kavro_signin_forget_here", AsyncCommand{signin_forget_here_command}},
}};

void send(webview::Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve(std::move(reply).value());
  } else {
    responder.reject(std::move(reply).error());
  }
}

// The task owns the call from here on and replies exactly once.
asio::awaitable<void> run_async_command(Invoke invoke, AsyncCommand command) {
  Reply reply = fail(std::string());
  try {
    reply = co_await command(invoke);
  } catch (const std::exception& e) {
    reply = fail(std::string(e.what()));
  }
  send(invoke.responder, std::move(reply));
}

}  // namespace

std::span<const CommandEntry> command_table() { return COMMANDS; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMANDS) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool dispatch_command(Invoke& invoke) {
  const CommandEntry* entry = find_command(invoke.command);
  if (entry == nullptr) return false;
  if (const auto* sync = std::get_if<SyncCommand>(&entry->run)) {
    Reply reply = fail(std::string());
    try {
      reply = (*sync)(invoke);
    } catch (const std::exception& e) {
      reply = fail(std::string(e.what()));
    }
    send(invoke.responder, std::move(reply));
  } else {
    runtime::spawn(run_async_command(std::move(invoke), std::get<AsyncCommand>(entry->run)));
  }
  return true;
}

}  // namespace kavro
