// The signed-out-elsewhere watcher with a real window: focus checks on the loop thread,
// the watcher thread reacting to stamps written from another thread, checks from other
// threads that wait for the loop, and the watcher's end once the window has closed.
#include "signin/watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/dir.h"
#include "signin/last_seen.h"
#include "testing/temp_dir.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using webview::Json;

// Private HOME and XDG folders before GLib reads them, and the test's sign-in directory;
// all removed when the program ends.
const kavro::testing::TempDir test_root;
const bool private_folders = [] {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    setenv(name, test_root.path().c_str(), 1);
  setenv("KAVRO_SIGNIN_DIR", (test_root / "signin").c_str(), 1);
  return true;
}();

// Each document reports its address and what it found in local storage, then stores a value.
constexpr const char* PAGE = R"(<!doctype html><meta charset=utf-8><script>
  const stored = localStorage.getItem('k');
  localStorage.setItem('k', 'v');
  window.__KAVRO_SHELL__.core.invoke('loaded', {href: location.href, stored: stored});
</script>)";

struct Load {
  std::string href;
  Json stored;
};

webview::Builder builder(webview::CommandHandler handler, webview::SetupHook setup) {
  webview::Builder b;
  b.context.identity = {"Watcher-test", "1.0.0", "io.kavro.test.watcher", "", "", ""};
  b.context.assets = {{"/index.html", PAGE}};
  b.context.access.window_label_globs = {"main"};
  b.context.access.allow_local = true;
  b.context.access.allowed_commands = {"loaded"};
  b.invoke_key = webview::make_invoke_key();
  b.handler = std::move(handler);
  b.setup = std::move(setup);
  return b;
}

TEST(SignoutWatcher, FocusChecksTheWatcherThreadAndTheWindowClosing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run under the test session (Xvfb)";
  const std::filesystem::path dir = signin::signin_dir();
  // The address the process started with: the watcher shows it, with the data cleared.
  const std::string start = webview::asset_origin() + "/index.html?start=1";

  std::mutex lock;
  std::vector<Load> loads;
  std::vector<std::string> failures;
  auto check = [&](bool ok, const std::string& what) {
    if (ok) return;
    std::lock_guard hold(lock);
    failures.push_back(what);
  };
  std::optional<webview::Window> main;
  std::promise<void> watcher_done;
  std::thread watcher;
  std::thread writer;
  std::int64_t first_stamp = 0;
  std::int64_t second_stamp = 0;

  auto setup = [&](webview::App& app) -> webview::Status {
    webview::WindowSettings settings;
    settings.label = "main";
    settings.address = webview::Asset{"index.html"};
    settings.title = "Watcher test";
    auto window = app.build_window(settings);
    if (!window) return kavro::fail(window.error());
    main = *window;
    // A run that loses a reaction ends here instead of hanging.
    std::thread([app] {
      std::this_thread::sleep_for(60s);
      (void)app.request_exit(99);
    }).detach();
    return kavro::ok();
  };

  auto handler = [&](webview::Invoke& invoke) {
    if (invoke.command != "loaded") return false;
    const Json& body = std::get<Json>(invoke.body);
    invoke.responder.resolve(nullptr);
    std::size_t count;
    {
      std::lock_guard hold(lock);
      loads.push_back({body.value("href", ""), body.value("stored", Json())});
      count = loads.size();
    }
    const webview::Window window = *main;
    if (count == 1) {
      // On the loop thread: a newer stamp, then the window loses and gains focus. Only the
      // gain checks, and it acts at once.
      signin::write_signed_out_at(dir);
      first_stamp = signin::read_signed_out_at(dir);
      check(first_stamp > 0, "the first stamp was written");
      on_window_focus_check(window, start, {webview::WindowEventKind::Unfocused});
      check(LAST_SEEN_SIGNOUT.load() == 0, "losing focus checks nothing");
      on_window_focus_check(window, start, {webview::WindowEventKind::Focused});
      check(LAST_SEEN_SIGNOUT.load() == first_stamp, "gaining focus took the new stamp");
    } else if (count == 2) {
      // The watcher thread, as setup starts it; another thread asks and then signs out.
      watcher = std::thread([&, window] {
        signout_watch_loop(window, start);
        watcher_done.set_value();
      });
      writer = std::thread([&, window] {
        check(check_signed_out_elsewhere(window, start), "a check from another thread gets an answer");
        check(LAST_SEEN_SIGNOUT.load() == first_stamp, "no newer stamp, nothing taken");
        signin::write_signed_out_at(dir);
        second_stamp = signin::read_signed_out_at(dir);
        check(second_stamp > first_stamp, "the second stamp is newer");
      });
    } else if (count == 3) {
      writer.join();
      check(LAST_SEEN_SIGNOUT.load() == second_stamp, "the watcher took the second stamp");
      // A stamp set back is no sign-out: the watcher only probes until the window closes.
      std::ofstream(dir / signin::STAMP_FILE_NAME) << 5;
      check(window.close().ok(), "close");
    }
    return true;
  };

  auto code = webview::run(builder(handler, setup));
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0) << "the run did not end by closing its window";
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(watcher.joinable()) << "the watcher never started";
  // The window has gone: the watcher's next probe fails and its thread ends.
  EXPECT_EQ(watcher_done.get_future().wait_for(30s), std::future_status::ready);
  watcher.join();

  EXPECT_EQ(failures, std::vector<std::string>{});
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].href, webview::asset_origin() + "/index.html");
  EXPECT_EQ(loads[0].stored, Json());
  // Each reaction cleared the storage and showed the start address.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(loads[i].href, start) << "load " << i;
    EXPECT_EQ(loads[i].stored, Json()) << "load " << i;
  }
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), second_stamp);
}

}  // namespace
}  // namespace kavro
