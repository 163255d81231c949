/*
 * Runs the desktop shell from sign-in settings to exit code. The start address and title are fixed
 * first, then the webview context is built on a thread of its own with a large stack. The event
 * loop then calls the setup callback, which waits for the credential store's warm-up before it
 * hands over to setup_app.
 */
#include "shell/shell_main.h"

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "app/identity.h"
#include "base/io_error.h"
#include "command_kit/start_address.h"
#include "commands/dispatch.h"
#include "shared_signin/dir.h"
#include "shared_signin/settings.h"
#include "shared_signin/vault.h"
#include "shell/env_switches.h"
#include "shell/setup.h"
#include "shell/window_title.h"

namespace kavro {
namespace {

// 8,388,608 bytes; the message in desktop_run names the same size, so change both together.
constexpr std::size_t STARTUP_STACK_SIZE = 8 * 1024 * 1024;

// Lives on the caller's stack, and `make` is only borrowed; both stay valid because the caller
// joins the thread before it returns.
struct StartupWork {
  const std::function<webview::Context()>* make;
  std::optional<webview::Context> context;
};

void* run_startup_work(void* data) {
  auto* work = static_cast<StartupWork*>(data);
  work->context = (*work->make)();
  return nullptr;
}

[[noreturn]] void die_with(const std::string& message) { die(message.c_str()); }

}  // namespace

Result<webview::Context> build_context_on_startup_thread(const std::function<webview::Context()>& make) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  rc = pthread_attr_setstacksize(&attr, STARTUP_STACK_SIZE);
  StartupWork work{&make, std::nullopt};
  pthread_t thread;
  // Skipped when the stack size was refused, with `rc` kept, so that the attributes are destroyed
  // on either path before the error is returned.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_startup_work, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  rc = pthread_join(thread, nullptr);
  // Returning an error here would end the life of `work` while the thread might still write to it,
  // so the process ends instead.
  if (rc != 0) die_with("failed to join the start-up thread: " + os_error_text(rc));
  return std::move(*work.context);
}

int desktop_run(int argc, char** argv) {
  signin::set_signin_settings(build_signin_settings());
  // The credential store's connection is made while the engine loads and starts, so that
  // the start-up hand-off, which waits for the store before the window, finds it open.
  // Setup joins the thread before the hand-off: libsecret's shared service is made by
  // one thread alone.
  std::thread store_warm_up =
      signin::shared_signin_enabled() ? signin::warm_up_system_vault() : std::thread();
  std::vector<std::string> args(argv, argv + argc);
  apply_webkit_switches();
  std::string start_address = choose_start_address(args);
  args.clear();
  std::string title = window_title();

  Result<webview::Context> context = build_context_on_startup_thread(build_context);
  if (!context) die_with("unable to create thread with 8MiB stack: " + context.error());

  webview::Builder builder;
  builder.context = std::move(context).value();
  builder.invoke_key = webview::make_invoke_key();
  builder.handler = dispatch_command;
  builder.setup = [title = std::move(title), start_address = std::move(start_address),
                   &store_warm_up](webview::App& app) {
    if (store_warm_up.joinable()) store_warm_up.join();
    return setup_app(app, title, start_address);
  };

  Result<int> exit_code = webview::run(std::move(builder));
  // When the run ends without setup having been called, the thread is still joinable, and
  // destroying a joinable std::thread terminates the process.
  if (store_warm_up.joinable()) store_warm_up.join();
  if (!exit_code) die_with("error while running kavro desktop shell: " + exit_code.error());
  return *exit_code;
}

}  // namespace kavro
