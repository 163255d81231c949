// The command-line sign-in modes as processes, each test with a keyring of its own (see
// tools/with-keyring.sh --private). The program is KAVRO_CLI_PROGRAM when set, else the
// shell's executable.
#include "cli/cli_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "shared_signin/operations.h"
#include "testing/signin.h"

namespace kavro {
namespace {

using testing::ProcessResult;
using testing::TempDir;
using testing::WebHost;
namespace fs = std::filesystem;

const std::string REFRESH = "rt-0123456789abcdef";

TEST(CliModeFlags, WholeArgumentsCaseSensitiveStateWins) {
  using V = std::vector<std::string>;
  const std::pair<V, std::optional<CliMode>> cases[] = {
      {{"prog", "--kavro-signin-state"}, CliMode::SigninState},
      {{"prog", "--kavro-signout"}, CliMode::Signout},
      {{"prog", "--kavro-signout", "--kavro-signin-state"}, CliMode::SigninState},
      {{"prog", "--kavro-signin-state", "--kavro-signout"}, CliMode::SigninState},
      {{"prog", "--kavro-signout", "https://app.kavro.io/app/x"}, CliMode::Signout},
      {{"--kavro-signout"}, CliMode::Signout},  // the program's own name counts too
      {{"prog", "--KAVRO-SIGNOUT"}, std::nullopt},
      {{"prog", "--kavro-signout=1"}, std::nullopt},
      {{"prog", "--kavro-signin-state "}, std::nullopt},
      {{"prog", "https://app.kavro.io/app/x"}, std::nullopt},
      {{"prog"}, std::nullopt},
  };
  for (const auto& [args, mode] : cases) {
    EXPECT_EQ(find_cli_mode(args), mode) << args.back();
  }
}

class CliModes : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "signin";
  WebHost proxy;  // the web host is reached through it, so nothing leaves the machine
  signin::VaultIds ids = signin::vault_ids();

  // Where tests share one credential store (Wine's), each starts without the entry.
  void SetUp() override { ASSERT_TRUE(signin::vault_delete(ids.service, ids.account).ok()); }

  ProcessResult run(std::vector<std::string> flags, std::map<std::string, std::string> env = {}) {
    const char* program = std::getenv("KAVRO_CLI_PROGRAM");
    flags.insert(flags.begin(), program && *program ? program : KAVRO_CLI_SHELL);
    env.emplace("KAVRO_SIGNIN_DIR", dir.string());
    // The modes need no display.
    env.emplace("DISPLAY", "");
    env.emplace("WAYLAND_DISPLAY", "");
    env.emplace("https_proxy", proxy.base());
    env.emplace("HTTPS_PROXY", "");
    env.emplace("ALL_PROXY", "");
    env.emplace("all_proxy", "");
    env.emplace("NO_PROXY", "");
    env.emplace("no_proxy", "");
    return testing::run_process(flags, env);
  }
  void store(const std::string& text) { ASSERT_TRUE(signin::vault_put(ids.service, ids.account, text).ok()); }
  bool entry_exists() {
    auto raw = signin::system_vault().read(ids.service, ids.account);
    EXPECT_TRUE(raw.ok());
    return raw.ok() && raw->has_value();
  }
  // Logout requests that reached the proxy on their way to the web host.
  std::size_t logouts() { return proxy.requests().size(); }
};

TEST_F(CliModes, StateReport) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "shared sign-in: signed out\n"},
      {signin::shared_record_json({1, "u-1", REFRESH, 1}).str(), "shared sign-in: signed in\n"},
      {R"({"v":1,"user_id":"bad.id","refresh_token":")" + REFRESH + R"("})", "shared sign-in: signed out\n"},
  };
  for (const auto& [text, line] : cases) {
    if (text) store(*text);
    ProcessResult state = run({"--kavro-signin-state"}, {{"KAVRO_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, line);
    EXPECT_EQ(state.err, "");
  }
  EXPECT_FALSE(fs::exists(dir));  // no lock, no stamp
  EXPECT_EQ(logouts(), 0u);
}

TEST_F(CliModes, SignOutTwice) {
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  ProcessResult first = run({"--kavro-signout"}, {{"KAVRO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(first.err, "");
  EXPECT_FALSE(entry_exists());
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);  // the logout, refused by the proxy, changes nothing
  EXPECT_EQ(requests[0]["method"], "CONNECT");
  EXPECT_EQ(requests[0]["path"], "app.kavro.io:443");
  std::int64_t stamp = signin::read_signed_out_at(dir);
  EXPECT_GT(stamp, 0);

  ProcessResult state = run({"--kavro-signin-state"});
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");

  ProcessResult second = run({"--kavro-signout"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "shared sign-in: signed out (no record)\n");
  EXPECT_GT(signin::read_signed_out_at(dir), stamp);  // advances without a record too
  EXPECT_EQ(logouts(), 1u);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(CliModes, InvalidRecordIsRemovedWithoutLogout) {
  store(R"({"v":1,"user_id":"u","refresh_token":"short"})");
  ProcessResult signout = run({"--kavro-signout"});
  EXPECT_EQ(signout.exit_code, 0);
  EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n");
  EXPECT_FALSE(entry_exists());
  EXPECT_EQ(logouts(), 0u);
}

TEST_F(CliModes, BothFlagsRunTheStateReport) {
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  ProcessResult both = run({"--kavro-signout", "https://app.kavro.io/x", "--kavro-signin-state"});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_EQ(both.out, "shared sign-in: signed in\n");
  EXPECT_TRUE(entry_exists());
}

TEST_F(CliModes, BusyLockFailsTheSignOut) {
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  fs::create_directory(dir);
#ifndef _WIN32
  chmod(dir.c_str(), 0700);
#endif
  std::ofstream(dir / "device.lock") << "1";  // fresh: held by someone else
  ProcessResult signout = run({"--kavro-signout"});
  EXPECT_EQ(signout.exit_code, 2);
  EXPECT_EQ(signout.out, "");
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_TRUE(entry_exists());
  EXPECT_EQ(signin::read_signed_out_at(dir), 0);
  EXPECT_EQ(logouts(), 0u);
}

#ifdef _WIN32
// Inside the sandbox app.kavro.io is this machine and its CA is trusted: the unchanged
// executable reaches the web host itself over WinHTTP, port 443 and all.
TEST_F(CliModes, SignOutReachesTheWebHost) {
  WebHost host(testing::Tls::Trusted, 443);
  host.route("/api/auth/logout", 200, "{}");
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  ProcessResult signout = run({"--kavro-signout"}, {{"https_proxy", ""}});
  EXPECT_EQ(signout.exit_code, 0);
  EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");
  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/auth/logout");
  EXPECT_EQ(WebHost::body_of(requests[0]), R"({"everywhere":true,"refreshToken":")" + REFRESH + R"("})");
  EXPECT_EQ(WebHost::header(requests[0], "User-Agent"), "KavroDesktop-Signin/0.1.0");
  EXPECT_FALSE(entry_exists());
  EXPECT_EQ(logouts(), 0u);  // not through the proxy
}

// A GUI-subsystem program (no console window opens), whose desktop run says that it has
// no window back end in this build.
TEST_F(CliModes, GuiProgramWithoutAWindowBackEnd) {
  std::ifstream in(fs::path(widen(KAVRO_CLI_SHELL)), std::ios::binary);
  const std::string image(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(image.size(), 0x400u);
  std::uint32_t header = 0;
  std::memcpy(&header, image.data() + 0x3C, sizeof header);
  ASSERT_EQ(image.substr(header, 4), std::string("PE\0\0", 4));
  std::uint16_t subsystem = 0;
  std::memcpy(&subsystem, image.data() + header + 24 + 68, sizeof subsystem);  // in the optional header
  EXPECT_EQ(subsystem, 2);                                                     // IMAGE_SUBSYSTEM_WINDOWS_GUI

  ProcessResult desktop = run({"https://app.kavro.io/app/x"});
  EXPECT_NE(desktop.exit_code, 0);
  EXPECT_EQ(desktop.out, "");
  EXPECT_EQ(desktop.err,
            "error while running kavro desktop shell: this build has no WebView2 window back end\n");
}

// Output sent to a file gets the line, with its line feed alone.
TEST_F(CliModes, LineGoesToAFile) {
  testing::set_env("KAVRO_SIGNIN_DIR", dir.string());
  const fs::path out = tmp / "out.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::wstring line = command_line(widen(KAVRO_CLI_SHELL), {L"--kavro-signin-state"});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  CloseHandle(file);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  testing::unset_env("KAVRO_SIGNIN_DIR");
  EXPECT_EQ(code, 0u);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "shared sign-in: signed out\n");
}

// Started from a shortcut, the program has no streams: the line is lost without harm
// and the exit code alone tells.
TEST_F(CliModes, NoStreamsAttached) {
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  testing::set_env("KAVRO_SIGNIN_DIR", dir.string());
  testing::set_env("https_proxy", proxy.base());
  std::wstring line = command_line(widen(KAVRO_CLI_SHELL), {L"--kavro-signout"});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  testing::unset_env("KAVRO_SIGNIN_DIR");
  testing::unset_env("https_proxy");
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(entry_exists());
  EXPECT_GT(signin::read_signed_out_at(dir), 0);
}
#else
// A locked collection whose unlock prompt fails is no store at all, not an empty one:
// the sign-out fails, nothing is sent or written, and the record stays.
TEST_F(CliModes, LockedStoreFailsTheSignOut) {
  if (!testing::runs_in_private_keyring()) return;
  store(signin::shared_record_json({1, "u-1", REFRESH, 1}).str());
  ASSERT_TRUE(testing::lock_login_collection());
  ProcessResult signout = run({"--kavro-signout"});
  EXPECT_EQ(signout.exit_code, 2);
  EXPECT_EQ(signout.out, "");
  EXPECT_NE(signout.err.find("shared sign-in: sign-out failed (no-vault)\n"), std::string::npos)
      << signout.err;  // the bus may add its own lines about the failed prompt
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_EQ(logouts(), 0u);
  ProcessResult state = run({"--kavro-signin-state"});
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
}

// The entry of another package's keyring library (secret-tool makes it the same way):
// reported, and removed by the sign-out, which also tells the web host.
TEST_F(CliModes, EntryOfAnotherKeyringClient) {
  const std::vector<std::string> attributes = {"service", ids.service, "username", "shared"};
  auto secret_tool = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "/usr/bin/secret-tool");
    args.insert(args.end(), attributes.begin(), attributes.end());
    std::ofstream(tmp / "input") << input;
    args.insert(args.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\" < \"$KAVRO_INPUT\""});
    return testing::run_process(args, {{"KAVRO_INPUT", (tmp / "input").string()}});
  };
  ASSERT_EQ(secret_tool({"store", "--label=other package"},
                        signin::shared_record_json({1, "u-1", REFRESH, 1}).str())
                .exit_code,
            0);
  EXPECT_EQ(run({"--kavro-signin-state"}).out, "shared sign-in: signed in\n");
  ProcessResult signout = run({"--kavro-signout"});
  EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(logouts(), 1u);
  EXPECT_NE(secret_tool({"lookup"}).exit_code, 0);

  // A text with a NUL byte and more after the record is no record.
  ASSERT_EQ(secret_tool({"store", "--label=x"},
                        signin::shared_record_json({1, "u-1", REFRESH, 1}).str() + std::string("\0junk", 5))
                .exit_code,
            0);
  EXPECT_EQ(run({"--kavro-signin-state"}).out, "shared sign-in: signed out\n");
  EXPECT_EQ(run({"--kavro-signout"}).out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(logouts(), 1u);
  EXPECT_FALSE(entry_exists());
}
#endif

TEST_F(CliModes, UnreachableStoreIsNoVault) {
#ifdef _WIN32
  GTEST_SKIP() << "Credential Manager cannot be made unreachable here (no 1312 under Wine)";
#endif
  const std::map<std::string, std::string> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}, {"DISPLAY", ""}};
  ProcessResult signout = run({"--kavro-signout"}, no_bus);
  EXPECT_EQ(signout.exit_code, 2);
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(signin::read_signed_out_at(dir), 0);
  ProcessResult state = run({"--kavro-signin-state"}, no_bus);
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  EXPECT_EQ(state.err, "");
}

}  // namespace
}  // namespace kavro
