// Real windows on the test display, through the public interface only.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "webview/webview.h"

extern char** environ;

namespace webview {
namespace {

// Private HOME and XDG folders before GLib reads them.
const bool private_folders = [] {
  char templ[] = "/tmp/webview-test-XXXXXX";
  std::string root = mkdtemp(templ);
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, root.c_str(), 1);
  return true;
}();

bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

const std::vector<std::string> kTestCommands = {
    "echo", "fail", "later", "report", "ready", "arrived", "stored", "zerv_devtools",
    "plugin:app|name", "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"};

Context test_context(std::map<std::string, std::string> assets) {
  Context context;
  context.identity = {"Webview-test", "9.8.7", "io.kavro.test.webview", "", "", ""};
  context.assets = std::move(assets);
  context.access.window_label_globs = {"main", "kavro-vorpat-*", "private-*"};
  context.access.allow_local = true;
  context.access.allowed_commands = kTestCommands;
  return context;
}

std::string page(const std::string& script) { return "<!doctype html><meta charset=utf-8><script>" + script + "</script>"; }

// Ends a run that would otherwise hang: not a timing check, a guard against a lost reply.
class Watchdog {
 public:
  void arm(App app) {
    thread_ = std::thread([this, app] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
        fired_ = true;
        (void)app.request_exit(99);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct TestRun {
  Builder builder;
  Watchdog watchdog;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::vector<std::string> seen;  // command names that reached the handler
  Json report;

  TestRun(std::map<std::string, std::string> assets) {
    builder.context = test_context(std::move(assets));
    builder.invoke_key = make_invoke_key();
  }
  ~TestRun() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // Runs the app; `on_command` sees every call but "report", which ends the run.
  int go(std::function<Status(App&)> setup, std::function<bool(Invoke&)> on_command = nullptr) {
    builder.setup = [this, setup](App& app) {
      watchdog.arm(app);
      return setup(app);
    };
    builder.handler = [this, on_command](Invoke& invoke) {
      {
        std::lock_guard guard(lock);
        seen.push_back(invoke.command);
      }
      if (invoke.command == "report") {
        report = std::get<Json>(invoke.body);
        invoke.responder.resolve(nullptr);
        (void)invoke.webview.app().request_exit(0);
        return true;
      }
      return on_command && on_command(invoke);
    };
    auto code = run(builder);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error());
    EXPECT_FALSE(watchdog.fired()) << "the run did not end by itself";
    return code.ok() ? *code : -1;
  }
};

WindowSettings asset_window(const std::string& label, const std::string& path) {
  WindowSettings settings;
  settings.label = label;
  settings.address = Asset{path};
  settings.title = "Test " + label;
  settings.width = 400;
  settings.height = 300;
  return settings;
}

#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display: run under the test session (Xvfb)"

TEST(Window, CommandsBuiltinsAndRepliesReachThePage) {
  REQUIRE_DISPLAY();
  TestRun r({{"/index.html", page(R"(
    (async () => {
      const core = window.__KAVRO_SHELL__.core;
      const settle = (p) => p.then(v => ({ok: v}), e => ({err: e, type: typeof e}));
      const out = {};
      out.echo = await settle(core.invoke('echo', {a: 1, s: 'x\u2028'}));
      out.noArgs = await settle(core.invoke('echo'));
      out.bytes = await settle(core.invoke('echo', new Uint8Array([0, 1, 255])));
      out.fail = await settle(core.invoke('fail', {}));
      out.later = await settle(core.invoke('later', {}));
      out.unknown = await settle(core.invoke('zerv_devtools', {}));
      out.refused = await settle(core.invoke('not_in_table', {}));
      out.caseDiffers = await settle(core.invoke('ECHO', {}));
      out.name = await settle(core.invoke('plugin:app|name'));
      out.version = await settle(core.invoke('plugin:app|version'));
      out.builtinRefused = await settle(core.invoke('plugin:app|identifier'));
      out.startupScriptSawShell = window.__SAW_SHELL__;
      out.frozen = Object.isFrozen(window.__KAVRO_SHELL__) && Object.isFrozen(core);
      await core.invoke('report', out);
    })();
  )")}});
  int code = r.go(
      [](App& app) -> Status {
        auto settings = asset_window("main", "index.html");
        settings.startup_script = "window.__SAW_SHELL__ = typeof window.__KAVRO_SHELL__ === 'object';";
        auto window = app.build_window(settings);
        if (!window) return kavro::fail(window.error());
        return kavro::ok();
      },
      [&r](Invoke& invoke) {
        if (invoke.command == "echo") {
          if (auto* bytes = std::get_if<Bytes>(&invoke.body)) {
            invoke.responder.resolve(Json{{"bytes", bytes->data}});
          } else {
            invoke.responder.resolve(Json{{"args", std::get<Json>(invoke.body)}, {"label", invoke.webview.label()}});
          }
          return true;
        }
        if (invoke.command == "fail") {
          invoke.responder.reject("plain failure text");
          return true;
        }
        if (invoke.command == "later") {
          r.threads.emplace_back([responder = invoke.responder] {
            auto reply = responder;
            reply.resolve("from another thread");
            reply.reject("a second reply is ignored");
          });
          return true;
        }
        return false;
      });
  EXPECT_EQ(code, 0);
  Json expected = {
      {"echo", {{"ok", {{"args", {{"a", 1}, {"s", "x\u2028"}}}, {"label", "main"}}}}},
      {"noArgs", {{"ok", {{"args", Json::object()}, {"label", "main"}}}}},
      {"bytes", {{"ok", {{"bytes", {0, 1, 255}}}}}},
      {"fail", {{"err", "plain failure text"}, {"type", "string"}}},
      {"later", {{"ok", "from another thread"}}},
      {"unknown", {{"err", "Command zerv_devtools not found"}, {"type", "string"}}},
      {"refused", {{"err", "Command not_in_table not allowed by ACL"}, {"type", "string"}}},
      {"caseDiffers", {{"err", "Command ECHO not allowed by ACL"}, {"type", "string"}}},
      {"name", {{"ok", "Webview-test"}}},
      {"version", {{"ok", "9.8.7"}}},
      {"builtinRefused", {{"err", "Command plugin:app|identifier not allowed by ACL"}, {"type", "string"}}},
      {"startupScriptSawShell", true},
      {"frozen", true},
  };
  EXPECT_EQ(r.report, expected) << r.report.dump(2);
  for (const auto& name : r.seen) EXPECT_TRUE(name != "not_in_table" && name != "ECHO" && !name.starts_with("plugin:")) << name;
}

// Captures what the layer writes on standard error while `body` runs.
std::string capture_stderr(const std::function<void()>& body) {
  char templ[] = "/tmp/webview-stderr-XXXXXX";
  int file = mkstemp(templ);
  int saved = dup(STDERR_FILENO);
  fflush(stderr);
  dup2(file, STDERR_FILENO);
  body();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(templ);
  std::stringstream text;
  text << in.rdbuf();
  unlink(templ);
  return text.str();
}

TEST(Window, ForgedCallsAreDroppedAndForeignLabelsRefused) {
  REQUIRE_DISPLAY();
  TestRun r({{"/forge.html", page(R"(
    (async () => {
      const channel = window.webkit.messageHandlers.kavroShellIpc;
      const replied = (p) => p.then(() => 'resolved', () => 'rejected');
      const forged = replied(channel.postMessage({key: 'not-the-key', cmd: 'echo', args: '{}'}));
      const junk = replied(channel.postMessage('junk'));
      // A reply, if any came, would arrive within a turn or two of the loop.
      const quiet = new Promise(done => setTimeout(() => done('no reply'), 300));
      const outcome = await Promise.race([forged, junk, quiet]);
      await window.__KAVRO_SHELL__.core.invoke('report', {outcome});
    })();
  )")},
         {"/game.html", page(R"(
    window.__KAVRO_SHELL__.core.invoke('echo', {}).then(
      () => window.__game_outcome = 'resolved', e => window.__game_outcome = e);
  )")}});
  std::string errors = capture_stderr([&] {
    int code = r.go([](App& app) -> Status {
      auto game = app.build_window(asset_window("kavro-game", "game.html"));
      if (!game) return kavro::fail(game.error());
      auto main = app.build_window(asset_window("main", "forge.html"));
      if (!main) return kavro::fail(main.error());
      return kavro::ok();
    });
    EXPECT_EQ(code, 0);
  });
  EXPECT_EQ(r.report, (Json{{"outcome", "no reply"}}));
  for (const auto& name : r.seen) EXPECT_EQ(name, "report");
  size_t lines = 0;
  for (size_t at = errors.find("dropped a page command"); at != std::string::npos;
       at = errors.find("dropped a page command", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << errors;
}

}  // namespace
}  // namespace webview
