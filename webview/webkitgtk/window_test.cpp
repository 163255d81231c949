// Real windows on the test display, through the public interface only.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "webview/webview.h"

// Drives the layer end to end: a test page is served as an in-memory asset, its script calls
// commands, and C++ checks both what the handler received and what the page got back. TestRun
// carries each run: go wraps the test's setup and handler, arms a Watchdog and blocks in run until
// the loop ends. A page usually finishes by invoking "report" with what it gathered, which go
// stores and turns into exit code 0; other runs end by closing the window or by an explicit exit
// request. Threads a test starts go into TestRun::threads, which its destructor joins. Tests skip
// themselves when there is no display.
extern char** environ;

namespace webview {
namespace {

// Private HOME and XDG folders before GLib reads them.
// Made in the session's temporary folder and removed when the program ends.
const bool PRIVATE_FOLDERS = [] {
  // Static, so the captureless exit handler below can name it. Its destructor is registered before
  // that handler, and exit work runs in reverse order, so the string is still alive when the
  // folder is removed.
  static std::string root = (std::filesystem::temp_directory_path() / "webview-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so root holds the real path afterwards.
  if (!mkdtemp(root.data())) std::abort();
  // All four names point at the same folder, and the 1 overwrites values inherited from the
  // session.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    setenv(name, root.c_str(), 1);
  std::atexit([] {
    // The error_code overload reports failure without throwing; an exception leaving an exit
    // handler would terminate the program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  // The value only gives the constant something to hold; running the lambda during static
  // initialization is the purpose.
  return true;
}();

// Only presence counts: a variable set to an empty string still passes.
bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// Being listed is not the same as being handled: "zerv_devtools" is allowed here but the first
// test's handler declines it, so the page gets "not found". Names left out, such as
// "plugin:app|identifier", are answered with "not allowed by ACL". Adding a name here can
// therefore change which error a test sees.
const std::vector<std::string> TEST_COMMANDS = {"echo",
                                                "fail",
                                                "later",
                                                "report",
                                                "ready",
                                                "arrived",
                                                "stored",
                                                "zerv_devtools",
                                                "args",
                                                "plugin:app|name",
                                                "plugin:app|version",
                                                "plugin:event|listen",
                                                "plugin:event|unlisten",
                                                "plugin:event|emit"};

// Asset keys start with a slash ("/index.html"), while asset_window is given the path without one
// ("index.html").
Context test_context(std::map<std::string, std::string> assets) {
  Context context;
  context.identity = {"Webview-test", "9.8.7", "io.kavro.test.webview", "", "", ""};
  context.assets = std::move(assets);
  // Labels used by the tests must match one of these for their calls to get through.
  // "private-quiet" matches the last; "kavro-game" matches none and serves as the foreign label.
  context.access.window_label_globs = {"main", "kavro-vorpat-*", "private-*"};
  context.access.allow_local = true;
  context.access.allowed_commands = TEST_COMMANDS;
  return context;
}

// The script is pasted in unescaped, so it must not contain a closing script tag, which would end
// the element early.
std::string page(const std::string& script) {
  return "<!doctype html><meta charset=utf-8><script>" + script + "</script>";
}

// Ends a run that would otherwise hang: not a timing check, a guard against a lost reply.
class Watchdog {
 public:
  // Call once per object: assigning over a thread that is still joinable terminates the program.
  // The App is captured by value, so the thread does not depend on the caller's reference.
  void arm(App app) {
    thread_ = std::thread([this, app] {
      std::unique_lock lock(mutex_);
      // The result is false only when 30 seconds pass with done_ still unset. Because the
      // predicate is tested before sleeping, a destructor that ran first is noticed and no wake-up
      // is lost.
      if (!done_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
        // Set before the exit request, so go already sees it once run returns. The flag is atomic
        // because fired() reads it without the mutex.
        fired_ = true;
        (void)app.request_exit(99);
      }
    });
  }
  // Sets the flag under the mutex, wakes the thread and joins it, so a run that ends early does
  // not wait out the 30 seconds. If setup never ran, there is no thread to join.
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

// The lambdas stored in builder capture this, so the object must stay in place while run is
// active.
struct TestRun {
  Builder builder;
  Watchdog watchdog;
  std::vector<std::thread> threads;
  // Guards seen only.
  std::mutex lock;
  std::vector<std::string> seen;  // command names that reached the handler
  Json report;

  // Each run gets its own invoke key.
  TestRun(std::map<std::string, std::string> assets) {
    builder.context = test_context(std::move(assets));
    builder.invoke_key = make_invoke_key();
  }
  // Joins in the destructor body, before any member is destroyed, so the threads are finished
  // before the watchdog and builder go.
  ~TestRun() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // Runs the app; `on_command` sees every call but "report", which ends the run.
  int go(std::function<Status(App&)> setup, std::function<bool(Invoke&)> on_command = nullptr) {
    // The watchdog is armed before the test's own setup, so its 30 seconds cover the setup as
    // well.
    builder.setup = [this, setup](App& app) {
      watchdog.arm(app);
      return setup(app);
    };
    builder.handler = [this, on_command](Invoke& invoke) {
      {
        // The name is recorded before the command is looked at, so seen also lists calls that
        // on_command then declines.
        std::lock_guard guard(lock);
        seen.push_back(invoke.command);
      }
      if (invoke.command == "report") {
        // std::get throws if the body is not plain Json. A report must therefore stay clear of raw
        // bytes and of texts large enough to arrive split off as ArgsWithTexts.
        report = std::get<Json>(invoke.body);
        // The page is answered first and the exit requested afterwards.
        invoke.responder.resolve(nullptr);
        (void)invoke.webview.app().request_exit(0);
        return true;
      }
      // Without an on_command the result is false, which marks the call as not handled.
      return on_command && on_command(invoke);
    };
    // Blocks until the loop ends, so what the handler stored can be checked after go returns.
    auto code = run(builder);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error());
    EXPECT_FALSE(watchdog.fired()) << "the run did not end by itself";
    // -1 stands for a run that failed, so a test's check of the exit code fails as well.
    return code.ok() ? *code : -1;
  }
};

// The title is derived from the label: "main" gives "Test main", which the operations test reads
// back.
WindowSettings asset_window(const std::string& label, const std::string& path) {
  WindowSettings settings;
  settings.label = label;
  settings.address = Asset{path};
  settings.title = "Test " + label;
  settings.width = 400;
  settings.height = 300;
  return settings;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would carry on.
#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display: run under the test session (Xvfb)"

// One page makes every kind of call in sequence and reports all outcomes in a single object,
// compared as a whole at the end. Its settle helper turns a rejection into data, {err, type}, so a
// refused call does not stop the script and the type of the error can be checked too.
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
      out.nonAscii = await settle(core.invoke('\u00e9cho\u{1F600}', {a: 1}));
      // A NUL in the name is part of it, whichever road the call takes.
      out.nulInName = await settle(core.invoke('echo\u0000x', {}));
      out.nulInNameLarge = await settle(core.invoke('echo\u0000x', {pad: 'p'.repeat(20000)}));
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
        // The page copies this flag into its report. True shows that the shell object already
        // existed when the startup script ran.
        settings.startup_script = "window.__SAW_SHELL__ = typeof window.__KAVRO_SHELL__ === 'object';";
        auto window = app.build_window(settings);
        if (!window) return kavro::fail(window.error());
        return kavro::ok();
      },
      [&r](Invoke& invoke) {
        if (invoke.command == "echo") {
          // A Uint8Array arrives as Bytes and is answered as a list of numbers, [0, 1, 255].
          // Everything else sent to echo here arrives as Json, with a call without arguments
          // giving an empty object.
          if (auto* bytes = std::get_if<Bytes>(&invoke.body)) {
            invoke.responder.resolve(Json{{"bytes", bytes->data}});
          } else {
            invoke.responder.resolve(
                Json{{"args", std::get<Json>(invoke.body)}, {"label", invoke.webview.label()}});
          }
          return true;
        }
        if (invoke.command == "fail") {
          invoke.responder.reject("plain failure text");
          return true;
        }
        if (invoke.command == "later") {
          // The responder is copied into the thread, since the Invoke is only borrowed by the
          // handler.
          r.threads.emplace_back([responder = invoke.responder] {
            // Captures are const inside a lambda that is not mutable, hence the local copy to
            // reply with.
            auto reply = responder;
            reply.resolve("from another thread");
            reply.reject("a second reply is ignored");
          });
          return true;
        }
        // Reached by "zerv_devtools": allowed by the list but not handled, which the page sees as
        // "Command zerv_devtools not found".
        return false;
      });
  EXPECT_EQ(code, 0);
  // The length is given because the text has a NUL inside; without it the string would stop after
  // "Command echo". 8 + 4 + 1 + 1 + 19 characters make 33.
  const std::string nul_refusal("Command echo\0x not allowed by ACL", 33);
  Json expected = {
      {"echo", {{"ok", {{"args", {{"a", 1}, {"s", "x\u2028"}}}, {"label", "main"}}}}},
      {"noArgs", {{"ok", {{"args", Json::object()}, {"label", "main"}}}}},
      {"bytes", {{"ok", {{"bytes", {0, 1, 255}}}}}},
      {"fail", {{"err", "plain failure text"}, {"type", "string"}}},
      {"later", {{"ok", "from another thread"}}},
      {"unknown", {{"err", "Command zerv_devtools not found"}, {"type", "string"}}},
      {"refused", {{"err", "Command not_in_table not allowed by ACL"}, {"type", "string"}}},
      {"caseDiffers", {{"err", "Command ECHO not allowed by ACL"}, {"type", "string"}}},
      {"nonAscii", {{"err", "Command \u00e9cho\U0001F600 not allowed by ACL"}, {"type", "string"}}},
      {"nulInName", {{"err", nul_refusal}, {"type", "string"}}},
      {"nulInNameLarge", {{"err", nul_refusal}, {"type", "string"}}},
      {"name", {{"ok", "Webview-test"}}},
      {"version", {{"ok", "9.8.7"}}},
      {"builtinRefused", {{"err", "Command plugin:app|identifier not allowed by ACL"}, {"type", "string"}}},
      {"startupScriptSawShell", true},
      {"frozen", true},
  };
  EXPECT_EQ(r.report, expected) << r.report.dump(2);
  // Refused names and the built-in plugin commands are answered before the handler;
  // "zerv_devtools" may appear, as it is allowed.
  for (const auto& name : r.seen)
    EXPECT_TRUE(name != "not_in_table" && name != "ECHO" && !name.starts_with("plugin:")) << name;
}

// Large text members reach the handler as the engine's own bytes, exact and owned by the
// body: they are read after the run, when the engine is gone.
TEST(Window, LargeTextsArriveWholeAndOutliveTheEngine) {
  REQUIRE_DISPLAY();
  // The unit takes 2 + 4 + 1 + 1 = 8 bytes, so 8192 of them make 65536. The first call's 65535
  // bytes stay one short of that, so the calls sit on both sides of the size at which a text is
  // split off.
  TestRun r({{"/index.html", page(R"(
    (async () => {
      const core = window.__KAVRO_SHELL__.core;
      const unit = '\u00e9\u{1F600}\u0000a';  // 8 bytes of UTF-8
      await core.invoke('args', {data: 'x'.repeat(65535), n: 1});
      await core.invoke('args', {data: unit.repeat(8192), n: 2});
      await core.invoke('args', {data: unit.repeat(8192), small: 'y', n: 3, nested: {deep: [true]}});
      await core.invoke('report', {});
    })();
  )")}});
  std::vector<InvokeBody> bodies;
  int code = r.go(
      [](App& app) -> Status {
        auto window = app.build_window(asset_window("main", "index.html"));
        return window ? kavro::ok() : Status(kavro::fail(window.error()));
      },
      [&bodies](Invoke& invoke) {
        if (invoke.command != "args") return false;
        // Moved out of the Invoke, so the vector owns the texts when they are checked after the
        // run.
        bodies.push_back(std::move(invoke.body));
        // The page awaits each reply before its next call, so bodies is in call order.
        invoke.responder.resolve(nullptr);
        return true;
      });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(bodies.size(), 3u);
  // Built in two pieces with explicit lengths; the second contains a NUL, which a plain literal
  // conversion would cut at.
  std::string unit("\xc3\xa9\xf0\x9f\x98\x80", 6);
  unit += std::string("\0a", 2);
  std::string units;
  for (int i = 0; i < 8192; ++i) units += unit;
  // At 65535 bytes the text stays inside the ordinary Json body.
  EXPECT_EQ(std::get<Json>(bodies[0]), (Json{{"data", std::string(65535, 'x')}, {"n", 1}}));
  // At 65536 bytes the "data" member is taken out of the object: its text is in texts and the
  // other members remain in rest.
  for (size_t i : {1, 2}) {
    const auto* split = std::get_if<ArgsWithTexts>(&bodies[i]);
    ASSERT_NE(split, nullptr) << i;
    ASSERT_EQ(split->texts.size(), 1u);
    EXPECT_EQ(split->texts[0].first, "data");
    EXPECT_TRUE(split->texts[0].second.bytes == units) << "the text arrived changed";
    EXPECT_FALSE(split->rest.contains("data"));
  }
  // body_json puts the split text back among the other members, giving the object the page sent.
  EXPECT_EQ(webview::body_json(bodies[2]),
            (Json{{"data", units}, {"small", "y"}, {"n", 3}, {"nested", {{"deep", {true}}}}}));
}

// The handler sees the page's arguments as their JSON text would parse: the number kinds
// the argument readers tell apart, and JSON's own values for what JSON cannot hold. A flat
// object of plain values and a nested one take different roads through the page API.
TEST(Window, ArgumentsArriveAsTheirJsonTextWouldParse) {
  REQUIRE_DISPLAY();
  // The same values travel four ways: flat or nested, each with and without a 20000-character pad.
  // Three special objects follow: one without a prototype, and two sent while Object.prototype is
  // polluted. Last come two calls nested 600 deep, one small and one padded, whose errors go into
  // the report.
  TestRun r({{"/index.html", page(R"(
    (async () => {
      const core = window.__KAVRO_SHELL__.core;
      const plain = {five: 5, minusOne: -1, half: 1.5, minusZero: -0, big: 2 ** 53 + 2,
                     minI64: -(2 ** 63), above53: 2 ** 60, u64: 2 ** 63,
                     huge: 2 ** 64, tooBig: 1e21, nothing: null, yes: true,
                     text: 'a\u0000b\u00e9', cut: 'x\ud83d'};
      const nested = {nan: NaN, nested: {list: [true, null, {x: 'y'}]}, skipped: undefined,
                      fn: function () {}, date: new Date(0)};
      const pad = 'p'.repeat(20000);  // large arguments travel another road than small ones
      await core.invoke('args', plain);
      await core.invoke('args', {...plain, ...nested});
      await core.invoke('args', {...plain, pad});
      await core.invoke('args', {...plain, ...nested, pad});
      await core.invoke('args', Object.assign(Object.create(null), {five: 5}));
      // What a page plants on Object.prototype changes no copy: an inherited enumerable
      // member, and a "get" that a property descriptor inheriting it would take up.
      Object.prototype.planted = 1;
      Object.defineProperty(Object.prototype, 'get', {value: function () {}, configurable: true, writable: true});
      await core.invoke('args', {});
      await core.invoke('args', {five: 5});
      delete Object.prototype.planted;
      delete Object.prototype.get;
      let deep = 1;
      for (let i = 0; i < 600; i++) deep = [deep];
      const settle = (p) => p.then(() => 'answered', (e) => e);
      const refused = [await settle(core.invoke('args', {deep})), await settle(core.invoke('args', {deep, pad}))];
      await core.invoke('report', {refused});
    })();
  )")}});
  std::vector<Json> seen;
  int code = r.go(
      [](App& app) -> Status {
        auto window = app.build_window(asset_window("main", "index.html"));
        return window ? kavro::ok() : Status(kavro::fail(window.error()));
      },
      [&seen](Invoke& invoke) {
        if (invoke.command != "args") return false;
        // The pad is well below the size at which a text is split off, so even the large calls
        // arrive as plain Json.
        seen.push_back(std::get<Json>(invoke.body));
        invoke.responder.resolve(nullptr);
        return true;
      });
  EXPECT_EQ(code, 0);
  // Seven, not nine: the two deeply nested calls are refused before the handler sees them.
  ASSERT_EQ(seen.size(), 7u);
  // Four entries, one per road; each is expected to carry the same plain values.
  for (const Json& args : {seen[0], seen[1], seen[2], seen[3]}) {
    EXPECT_TRUE(args["five"].is_number_integer());
    EXPECT_EQ(args["five"], 5);
    EXPECT_EQ(args["minusOne"].get<std::int64_t>(), -1);
    EXPECT_TRUE(args["half"].is_number_float());
    // JSON.stringify writes -0 as "0", so the sign is lost and the text parses as an integer.
    EXPECT_TRUE(args["minusZero"].is_number_integer());
    // 2^53 + 2 is even and so still exact as a double; its digits survive unchanged.
    EXPECT_EQ(args["big"].get<std::int64_t>(), 9007199254740994);
    // Written by JSON.stringify as -9223372036854776000: beyond i64, so a float.
    EXPECT_TRUE(args["minI64"].is_number_float());
    EXPECT_EQ(args["above53"].get<std::int64_t>(), 1152921504606847000);  // its text, not 2^60
    // 2^63 is written as 9223372036854776000: too large for a signed 64-bit integer but within the
    // unsigned range.
    EXPECT_EQ(args["u64"].get<std::uint64_t>(), 9223372036854776000u);
    EXPECT_TRUE(args["huge"].is_number_float());  // beyond u64, as its text would parse
    // JavaScript writes this with an exponent, "1e+21", which parses as a float.
    EXPECT_TRUE(args["tooBig"].is_number_float());
    EXPECT_TRUE(args["nothing"].is_null());
    EXPECT_EQ(args["yes"], true);
    EXPECT_EQ(args["text"], std::string("a\0b\xC3\xA9", 5));
    EXPECT_EQ(args["cut"], "x\xEF\xBF\xBD");  // half of a surrogate pair, as U+FFFD
  }
  // Only the calls that included the nested members. NaN becomes null, undefined and functions are
  // left out, and a Date becomes its ISO text, just as JSON.stringify does.
  for (const Json& args : {seen[1], seen[3]}) {
    EXPECT_TRUE(args["nan"].is_null());
    EXPECT_EQ(args["nested"], (Json{{"list", {true, nullptr, {{"x", "y"}}}}}));
    EXPECT_FALSE(args.contains("skipped"));
    EXPECT_FALSE(args.contains("fn"));
    EXPECT_EQ(args["date"], "1970-01-01T00:00:00.000Z");
  }
  // Small and large calls read every value alike, its type included.
  for (const auto& [key, value] : seen[0].items()) {
    EXPECT_EQ(seen[2][key], value) << key;
    // Checked apart from the value because the JSON library compares numbers across kinds: an
    // integer 5 equals a float 5.0.
    EXPECT_EQ(seen[2][key].type(), value.type()) << key;
  }
  EXPECT_EQ(seen[2]["pad"], std::string(20000, 'p'));
  EXPECT_EQ(seen[3]["pad"], std::string(20000, 'p'));
  // An object without a prototype is accepted like any other.
  EXPECT_EQ(seen[4], (Json{{"five", 5}}));
  // Sent while Object.prototype carried "planted" and "get"; neither shows up as an argument.
  EXPECT_EQ(seen[5], Json::object());
  EXPECT_EQ(seen[6], (Json{{"five", 5}}));
  const std::string too_deep = "invalid args for command args: nested too deeply";
  // Small and large calls must be refused with the same words.
  EXPECT_EQ(r.report["refused"], (Json{too_deep, too_deep}));
}

// Captures what the layer writes on standard error while `body` runs.
std::string capture_stderr(const std::function<void()>& body) {
  std::string path = (std::filesystem::temp_directory_path() / "webview-stderr-XXXXXX").string();
  char* templ = path.data();
  // mkstemp fills in the X characters through templ, so the same pointer names the real file when
  // it is read and unlinked below.
  int file = mkstemp(templ);
  int saved = dup(STDERR_FILENO);
  // Text buffered earlier must go to the real standard error; otherwise it would land in the
  // capture.
  fflush(stderr);
  // Redirects the descriptor itself, so output from any thread or library in the process is
  // caught, not just writes through one stream.
  dup2(file, STDERR_FILENO);
  body();
  // Pushes out what body left buffered while the descriptor still points at the file; only then is
  // the old target put back.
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

// Two windows, two kinds of unwanted call. The main page posts to the raw message channel without
// the key and must get no answer at all, while its proper "report" still works. The other window
// uses the shell properly, but its label is outside the allowed patterns, so its "echo" must not
// reach the handler.
TEST(Window, ForgedCallsAreDroppedAndForeignLabelsRefused) {
  REQUIRE_DISPLAY();
  TestRun r({{"/forge.html", page(R"(
    (async () => {
      const channel = window.webkit.messageHandlers.kavroShellIpc;
      const replied = (p) => p.then(() => 'resolved', () => 'rejected');
      const forged = replied(channel.postMessage({key: 'not-the-key', cmd: 'echo', args: '{}'}));
      const junk = replied(channel.postMessage('junk'));
      // A flood after them releases neither of the two, and writes few lines.
      for (let i = 0; i < 2000; i++) channel.postMessage('flood').catch(() => {});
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
  // An "echo" here would mean that a forged post or the foreign window's call got through.
  for (const auto& name : r.seen) EXPECT_EQ(name, "report");
  // The first ten posts a line each, then a count at 100 and at 1000.
  size_t lines = 0;
  // Each search resumes one character after the last hit, so every occurrence is counted.
  for (size_t at = errors.find("webview: dropped "); at != std::string::npos;
       at = errors.find("webview: dropped ", at + 1))
    ++lines;
  // The page sends 2002 posts without the key: one forged, one junk and 2000 in the flood. That
  // gives 10 single lines plus the counts at 100 and 1000, 12 in all.
  EXPECT_EQ(lines, 12u) << errors;
  EXPECT_NE(
      errors.find("webview: dropped 1000 page commands without the invoke key so far (window \"main\")\n"),
      std::string::npos)
      << errors;
}

TEST(Window, EmittedEventsReachListeningPagesOnly) {
  REQUIRE_DISPLAY();
  // The "gone" listener is removed before "ready" is sent; were it still active, its string would
  // take the first place in got and fail the checks. The page reports once two entries are in, so
  // a lost event shows up as a run that the watchdog ends.
  TestRun r({{"/listen.html", page(R"(
    (async () => {
      const shell = window.__KAVRO_SHELL__;
      const got = [];
      const stop = await shell.event.listen('kavro://gone', (e) => got.push('gone'));
      await stop();
      await shell.event.listen('kavro://tick', async (e) => {
        got.push(e);
        if (got.length === 2) await shell.core.invoke('report', {got, keys: Object.keys(got[0].payload)});
      });
      await shell.core.invoke('ready', {});
    })();
  )")},
             {"/quiet.html", page("window.__KAVRO_SHELL__.core.invoke('ready', {});")}});
  int ready = 0;
  int code = r.go(
      [](App& app) -> Status {
        for (auto settings :
             {asset_window("main", "listen.html"), asset_window("private-quiet", "quiet.html")}) {
          auto window = app.build_window(settings);
          if (!window) return kavro::fail(window.error());
        }
        return kavro::ok();
      },
      [&](Invoke& invoke) {
        if (invoke.command != "ready") return false;
        invoke.responder.resolve(nullptr);
        // Events are emitted only once both pages are ready, by which time the first has
        // registered its listener. An earlier emit could be missed.
        if (++ready < 2) return true;
        App app = invoke.webview.app();
        (void)app.emit("kavro://gone", 1);
        (void)app.emit("kavro://other", 2);
        // One from the loop thread, one from another thread: both arrive, in order.
        nlohmann::ordered_json first;  // members in the order inserted, not sorted
        // Holds characters that have a meaning inside a script: a closing tag, a line separator
        // and both quotes. They must arrive unchanged.
        first["text"] = "</script>\u2028\"'";
        first["n"] = 1;
        (void)app.emit("kavro://tick", first);
        // Started after the first emit has returned, which fixes the order the page sees.
        r.threads.emplace_back([app] { (void)app.emit("kavro://tick", Json{{"n", 2}}); });
        return true;
      });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(r.report.contains("got")) << r.report.dump();
  const Json& got = r.report["got"];
  ASSERT_EQ(got.size(), 2u) << got.dump();
  EXPECT_EQ(got[0]["event"], "kavro://tick");
  EXPECT_EQ(got[0]["payload"], (Json{{"text", "</script>\u2028\"'"}, {"n", 1}}));
  EXPECT_EQ(got[1]["payload"], (Json{{"n", 2}}));
  // Object equality ignores member order, so the order is checked separately through the page's
  // own key list; a sorted copy would give "n" first.
  EXPECT_EQ(r.report["keys"], (Json{"text", "n"}));
}

// Page a reports "ready", a thread then exercises the window and navigates to page b, and b's
// "arrived" closes the window. The stored handle is used afterwards to check how calls fail once
// window and loop are gone.
TEST(Window, OperationsNavigationAndClosingTheLastWindow) {
  REQUIRE_DISPLAY();
  TestRun r({{"/a.html", page("window.__KAVRO_SHELL__.core.invoke('ready', {});")},
             {"/b.html", page("window.__KAVRO_SHELL__.core.invoke('arrived', {});")}});
  std::vector<WindowEventKind> events;
  std::optional<Window> handle;
  std::vector<std::string> failures;
  int code = r.go(
      [&](App& app) -> Status {
        auto settings = asset_window("main", "a.html");
        settings.min_width = 200;
        settings.min_height = 150;
        auto window = app.build_window(settings);
        if (!window) return kavro::fail(window.error());
        // A label must be unique among windows. If this succeeds, setup fails on purpose and the
        // run with it.
        auto again = app.build_window(asset_window("main", "b.html"));
        if (again) return kavro::fail("a second window took the label main");
        // Kept outside the run, so the handle outlives the window it refers to.
        handle = *window;
        return window->on_event([&](const WindowEvent& e) { events.push_back(e.kind); });
      },
      [&](Invoke& invoke) {
        Window window = invoke.webview;
        App app = window.app();
        // Collects the names of failed checks, so that one comparison after the run shows all of
        // them.
        auto check = [&](bool ok, const std::string& what) {
          if (!ok) failures.push_back(what);
        };
        if (invoke.command == "ready") {
          invoke.responder.resolve(nullptr);
          // Asked from another thread: each waits for the loop's answer.
          r.threads.emplace_back([&, window, app] {
            check(app.window("main").has_value() && !app.window("nobody"), "find by label");
            auto title = window.title();
            check(title && *title == "Test main", "title");
            auto address = window.current_address();
            check(address && *address == asset_origin() + "/a.html", "address of a");
            check(window.set_decorations(false).ok(), "frameless");
            auto decorated = window.is_decorated();
            check(decorated && !*decorated, "frameless reads back");
            check(window.set_inner_size(500, 400).ok() && window.center().ok(), "size and centre");
            bool native_seen = false;
            check(app.with_native_webview(window,
                                          [&](NativeWebview* v) { native_seen = v && app.on_loop_thread(); })
                          .ok() &&
                      native_seen,
                  "native webview on the loop");
            // Last step of the thread: loading b triggers "arrived", where the window gets closed.
            check(window.navigate(asset_origin() + "/b.html").ok(), "navigate");
          });
          return true;
        }
        if (invoke.command == "arrived") {
          invoke.responder.resolve(nullptr);
          // The same query as in the thread above, this time made from the handler.
          auto address = window.current_address();
          check(address && *address == asset_origin() + "/b.html", "address of b");
          check(window.close().ok(), "close");
          return true;
        }
        return false;
      });
  // Nobody asked to exit: closing the only window ended the loop with 0.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  ASSERT_FALSE(events.empty());
  // Destroyed must be the final event; CloseRequested has to occur somewhere before it.
  EXPECT_EQ(events.back(), WindowEventKind::Destroyed);
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEventKind::CloseRequested), events.end());
  ASSERT_TRUE(handle);
  auto gone = handle->title();
  ASSERT_FALSE(gone.ok());
  // A handle to a closed window answers with an error instead of an old title.
  EXPECT_EQ(gone.error(), "window not found");
  EXPECT_FALSE(handle->navigate("about:blank").ok());
  // The loop has ended: requests are refused instead of waiting forever.
  EXPECT_FALSE(handle->app().request_exit(0).ok());
  EXPECT_FALSE(handle->app().post([] {}).ok());
}

TEST(Window, ClearingBrowsingDataEmptiesStorage) {
  REQUIRE_DISPLAY();
  // One page plays both parts, told apart by the query string. Without one it stores a value and
  // sends it back; with "?again" it reports what is left in storage.
  TestRun r({{"/store.html", page(R"(
    if (location.search === '') {
      localStorage.setItem('k', 'v');
      window.__KAVRO_SHELL__.core.invoke('stored', {value: localStorage.getItem('k')});
    } else {
      window.__KAVRO_SHELL__.core.invoke('report', {value: localStorage.getItem('k')});
    }
  )")}});
  Json stored;
  int code = r.go(
      [](App& app) -> Status {
        auto window = app.build_window(asset_window("main", "store.html"));
        return window ? Status(kavro::ok()) : kavro::fail(window.error());
      },
      [&](Invoke& invoke) {
        if (invoke.command != "stored") return false;
        // Reading "v" back first proves that storage works at all; otherwise the null at the end
        // would prove nothing.
        stored = std::get<Json>(invoke.body);
        invoke.responder.resolve(nullptr);
        (void)invoke.webview.clear_browsing_data();
        (void)invoke.webview.navigate(asset_origin() + "/store.html?again");
        return true;
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stored, (Json{{"value", "v"}}));
  // getItem gives null for a missing key, so null means that the stored value is gone.
  EXPECT_EQ(r.report, (Json{{"value", nullptr}}));
}

bool window_manager_runs() {
  // xprop's answer contains "window id" when a window manager has set this property on the root
  // window. If xprop is missing, its error text is discarded, no line arrives and the result is
  // false.
  FILE* out = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
  if (!out) return false;
  char line[256] = {};
  bool found = fgets(line, sizeof line, out) && std::string(line).find("window id") != std::string::npos;
  pclose(out);
  return found;
}

// Maximize and fullscreen are the window manager's to carry out: use the one that runs,
// or start openbox for this test.
class WindowManager {
 public:
  WindowManager() {
    // Leaves pid_ at 0, so the destructor does not touch a window manager that this object did not
    // start.
    if (window_manager_runs()) return;
    // The argument vector takes pointers to non-const char, hence arrays rather than literals.
    char program[] = "openbox";
    char flag[] = "--sm-disable";
    char* argv[] = {program, flag, nullptr};
    // Returns an error number rather than setting errno. The content of pid_ is unspecified after
    // a failure, so it is reset to 0 for the destructor.
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) {
      pid_ = 0;
      return;
    }
    // Spawning returns before openbox manages the display, so this polls up to 200 times with 25
    // ms pauses: about 5 seconds plus the time xprop takes.
    for (int i = 0; i < 200 && !window_manager_runs(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child, so no zombie is left and openbox has ended before the test moves on.
    waitpid(pid_, nullptr, 0);
  }
  // Asks the display again, so it is also false when openbox started but never took over.
  bool ready() const { return window_manager_runs(); }

 private:
  pid_t pid_ = 0;
};

// Waits (bounded) until the window manager has applied a state; gives the last reading.
bool settles(const std::function<Result<bool>()>& query, bool wanted) {
  // Up to 400 readings 10 ms apart, about 4 seconds. True means that the wanted state was read,
  // even when that state is false: waiting for "not maximized" succeeds on a reading of false. A
  // failed query ends the wait at once with false, as does running out of time.
  for (int i = 0; i < 400; ++i) {
    auto now = query();
    if (!now) return false;
    if (*now == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Window, MaximizeAndFullscreenUnderAWindowManager) {
  REQUIRE_DISPLAY();
  // Declared before the TestRun and so destroyed after it: the window manager outlives the run and
  // its threads.
  WindowManager manager;
  if (!manager.ready()) GTEST_SKIP() << "no window manager on the display and openbox could not start";
  // The page makes no calls; the thread started in setup drives this run and ends it.
  TestRun r({{"/index.html", page("")}});
  std::vector<std::string> failures;
  int code = r.go([&](App& app) -> Status {
    auto settings = asset_window("main", "index.html");
    settings.maximized = true;
    settings.focused = true;
    auto built = app.build_window(settings);
    if (!built) return kavro::fail(built.error());
    // The work needs its own thread because settles sleeps between readings, and the loop must
    // keep running for the window's state to change. The window is copied, since built ends with
    // setup.
    r.threads.emplace_back([&failures, window = *built, app] {
      auto check = [&](bool ok, const char* what) {
        if (!ok) failures.push_back(what);
      };
      check(settles([&] { return window.is_maximized(); }, true), "built maximized");
      // A request that reaches the window manager while it still maps the window can be
      // lost (an X11 race outside the layer): the first one is asked again until it holds.
      check(settles(
                [&]() -> Result<bool> {
                  // Runs at every reading, so the request is repeated until the window reads as
                  // not maximized.
                  if (!window.unmaximize().ok()) return kavro::fail("unmaximize failed");
                  return window.is_maximized();
                },
                false),
            "unmaximize");
      check(window.maximize().ok() && settles([&] { return window.is_maximized(); }, true), "maximize");
      check(window.set_fullscreen(true).ok() && settles([&] { return window.is_fullscreen(); }, true),
            "fullscreen");
      check(window.set_fullscreen(false).ok() && settles([&] { return window.is_fullscreen(); }, false),
            "leave fullscreen");
      check(window.show().ok() && window.focus().ok(), "show and focus");
      (void)app.request_exit(7);
    });
    return kavro::ok();
  });
  // 7 comes only from the thread's own request, unlike the 0 of a closed last window or the
  // watchdog's 99.
  EXPECT_EQ(code, 7);
  // The exit request is the thread's last act, so no check can still add to the list.
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(Window, SetupFailureEndsTheProcess) {
  REQUIRE_DISPLAY();
  // The child starts afresh rather than as a fork of this process: a fork may inherit a
  // lock that one of the engine's threads held at that moment, and wait on it forever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must be ended by run itself, with code 1 and exactly this message on standard error.
  // If run returned instead, the exit with 0 after it would make the expectation fail.
  EXPECT_EXIT(
      {
        Builder builder;
        builder.context = test_context({});
        builder.setup = [](App&) -> Status { return kavro::fail("no luck"); };
        (void)run(builder);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^Failed to setup app: no luck\n$");
}

}  // namespace
}  // namespace webview
