// Mint, adopt and forget against the loopback web host, a real Secret Service (see
// tools/with-keyring.sh) and, for the no-vault paths, a store that fails on purpose.
#include "shared_signin/operations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "testing/signin.h"

namespace kavro::signin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WebHost;
namespace fs = std::filesystem;

// REFRESH has 19 characters, above the 16 that a stored refresh token needs. A constant shorter
// than that would turn the successful mints and adopts below into no-vault failures.
const std::string TICKET = "T0123456789abcdef";
const std::string REFRESH = "rt-0123456789abcdef";
// Pastes its arguments into the JSON unescaped, so neither may hold a quote or a backslash. The
// defaults give a reply that can be stored; the failure cases pass an id or a token that breaks a
// record rule.
std::string session_reply(const std::string& user_id = "u-1", const std::string& refresh = REFRESH) {
  return R"({"user":{"id":")" + user_id + R"(","token":"acc","refreshToken":")" + refresh + R"("}})";
}

// A store in memory whose operations can be made to fail.
class TestVault final : public Vault {
 public:
  // Keyed by service, a slash and account. It is mutable because the Vault operations are const,
  // yet a write has to change what a later read finds.
  mutable std::map<std::string, std::string> entries;
  bool fail_read = false, fail_write = false, fail_delete = false;
  mutable int deletes = 0;

  Result<std::optional<SecretText>> read(const std::string& s, const std::string& a) const override {
    if (fail_read) return fail("Platform secure storage failure: test");
    auto found = entries.find(s + "/" + a);
    // A missing entry is a success holding an empty optional, not a failure. That keeps "nothing
    // stored" apart from "the store is broken", which forget answers differently.
    if (found == entries.end()) return std::optional<SecretText>();
    return std::optional<SecretText>(found->second);
  }
  Status<> write(const std::string& s, const std::string& a, const std::string& text) const override {
    if (fail_write) return fail("Platform secure storage failure: test");
    entries[s + "/" + a] = text;
    return ok();
  }
  Status<> remove(const std::string& s, const std::string& a) const override {
    if (fail_delete) return fail("Platform secure storage failure: test");
    // Counts the removals that got past fail_delete, even when there was no such entry. A count of
    // 0 therefore shows that no removal went through.
    ++deletes;
    entries.erase(s + "/" + a);
    return ok();
  }
};

// Gives each test its own folder, loopback host and vault service name, so no test sees another's
// lock, stamp, requests or record. The helpers take a context so that they look in the same vault
// and under the same names as the operation being tested.
class SigninOperations : public ::testing::Test {
 protected:
  TempDir tmp;
  WebHost host;
  // Built from tmp, so it must stay declared after it. The fixture only names the folder and does
  // not create it: BlankInputsTouchNothing relies on its absence to show that no lock was taken.
  fs::path dir = tmp / "signin";

  // A context like the product's, on the loopback host and a service of this test.
  SigninContext context(const Vault* vault = &system_vault()) {
    SigninContext ctx = make_signin_context(dir);
    // The test name and the process id keep apart entries of tests, and of test runs, that share
    // one keyring. Both stay the same within a test, so a second context(), including the one in
    // TearDown, reaches the same entry.
    ctx.service = std::string("io.kavro.test.") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                  std::to_string(getpid());
    // Without this the context would keep the product's own base address, and the tests would send
    // their requests there.
    ctx.client.base = host.base();
    ctx.client.request_timeout = 3s;
    // The context holds a plain pointer, so a TestVault passed in must outlive the context and
    // every operation run with it.
    ctx.vault = vault;
    return ctx;
  }
  // A failed read is recorded as a test failure and comes back as nullopt. A test that sets
  // fail_read must therefore clear it before calling this.
  std::optional<SharedRecord> stored(const SigninContext& ctx) {
    auto read = read_shared_record(*ctx.vault, ctx.service, ctx.account);
    EXPECT_TRUE(read.ok());
    return read ? *read : std::nullopt;
  }
  // Takes text rather than a record, so a test can also plant an entry that is no valid record. It
  // returns void because the ASSERT macros need that.
  void store(const SigninContext& ctx, const std::string& text) {
    ASSERT_TRUE(vault_put(*ctx.vault, ctx.service, ctx.account, text).ok());
  }
  void TearDown() override {
    // The real keyring outlives the test process, so the entry has to be removed here, after
    // failed tests too. The result is dropped because there is often nothing left, for instance
    // after a forget or in a test with its own vault.
    SigninContext ctx = context();
    (void)vault_delete(ctx.service, ctx.account);
  }
};

// Runs one operation and gives its result beside what it wrote on standard error.
template <class F>
std::pair<Result<bool>, std::string> logged(F operation) {
  ::testing::internal::CaptureStderr();
  // The operation has to finish before the captured text is fetched. GoogleTest allows one stderr
  // capture at a time, so this helper can't be nested or run from two threads at once.
  Result<bool> result = operation();
  return {std::move(result), ::testing::internal::GetCapturedStderr()};
}

TEST_F(SigninOperations, MintWritesTheRecordFromTheClientSession) {
  host.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  host.route("/api/sso/client-session", 200, session_reply());
  SigninContext ctx = context();
  auto [result, log] = logged([&] { return mint(ctx, " acc token "); });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(*result);
  // Compares the whole captured text, so any further output would fail the test, such as a token
  // finding its way into the log.
  EXPECT_EQ(log, "[kavro-signin] mint: shared record written\n");

  auto record = stored(ctx);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "u-1");
  EXPECT_EQ(record->refresh_token, REFRESH);
  EXPECT_GT(record->updated_at, 0);

  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two spaces after Bearer are the separator and the token's own leading blank; the trailing
  // blank survives as well. Blank tokens are refused, but a token with other characters is sent as
  // it was given.
  EXPECT_EQ(WebHost::header(requests[0], "Authorization"), "Bearer  acc token ");  // untrimmed
  EXPECT_EQ(WebHost::body_of(requests[1]), R"({"ticket":")" + TICKET + R"("})");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(SigninOperations, BlankInputsTouchNothing) {
  SigninContext ctx = context();
  // The last input ends in U+3000, the ideographic space, so the blank check has to know white
  // space outside ASCII.
  for (std::string blank : {"", "   ", "\t\n\u3000"}) {
    auto [minted, mint_log] = logged([&] { return mint(ctx, blank); });
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error(), "bad-token");
    EXPECT_EQ(mint_log, "[kavro-signin] mint: bad-token\n");
    auto [adopted, adopt_log] = logged([&] { return adopt(ctx, blank); });
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error(), "bad-ticket");
    EXPECT_EQ(adopt_log, "[kavro-signin] adopt: bad-ticket\n");
  }
  EXPECT_FALSE(fs::exists(dir));  // no lock was taken
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(SigninOperations, MintFailuresLeaveTheOldRecord) {
  const std::string old_text = shared_record_json({1, "old", REFRESH, 1}).str();
  struct Case {
    int ticket_status;
    std::string ticket_body, session_body, label;
  };
  const std::string ticket = R"({"ticket":")" + TICKET + R"("})";
  // The last three rows get a session but can't keep it: an id with a dot, a token of 5
  // characters, and a token of 4096. That last length still satisfies the record's token rule, but
  // the JSON around it brings the text to 53 + 13 + 1 + 4096 = 4163 characters, so this row tests
  // the store's limit and not the token's.
  const Case cases[] = {
      {401, "", "", "refused"},
      {500, "", "", "unavailable"},
      {200, "not json", "", "bad-reply"},
      {200, ticket, session_reply("bad.id"), "no-vault"},
      {200, ticket, session_reply("u", "short"), "no-vault"},
      {200, ticket, session_reply("u", std::string(4096, 'r')), "no-vault"},  // too long to store
  };
  SigninContext ctx = context();
  for (const auto& c : cases) {
    // Stored afresh for each row, so a row that damaged the record can't affect the next one.
    store(ctx, old_text);
    host.route("/api/sso/ticket", c.ticket_status, c.ticket_body);
    host.route("/api/sso/client-session", 200, c.session_body);
    auto [result, log] = logged([&] { return mint(ctx, "acc"); });
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error(), c.label);
    EXPECT_EQ(log, "[kavro-signin] mint: " + c.label + "\n");
    // The replies name other users, so "old" shows that the record was neither replaced nor
    // removed before the failure.
    EXPECT_EQ(stored(ctx)->user_id, "old") << c.label;
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << c.label;
  }
}

TEST_F(SigninOperations, AdoptRedeemsTheTicketAsGiven) {
  host.route("/api/sso/client-session", 200, session_reply("u-2"));
  SigninContext ctx = context();
  // The leading blank must reach the host unchanged, as the request body below shows. The id u-2
  // differs from the default, so the record can only have come from this reply.
  auto [result, log] = logged([&] { return adopt(ctx, " " + TICKET); });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(log, "[kavro-signin] adopt: shared record written\n");
  EXPECT_EQ(stored(ctx)->user_id, "u-2");
  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);  // no ticket is requested
  EXPECT_EQ(WebHost::body_of(requests[0]), R"({"ticket":" )" + TICKET + R"("})");

  host.route("/api/sso/client-session", 403, "");
  auto refused = adopt(context(), TICKET);
  EXPECT_EQ(refused.error(), "refused");
}

TEST_F(SigninOperations, StoreThatCannotWriteIsNoVault) {
  TestVault vault;
  vault.fail_write = true;
  // The host answers with a usable session, which leaves the failing write as the cause of
  // no-vault.
  host.route("/api/sso/client-session", 200, session_reply());
  auto [result, log] = logged([&] { return adopt(context(&vault), TICKET); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no-vault");
  EXPECT_EQ(log, "[kavro-signin] adopt: no-vault\n");
}

TEST_F(SigninOperations, ForgetWithARecord) {
  host.route("/api/auth/logout", 200, "{}");
  SigninContext ctx = context();
  store(ctx, shared_record_json({1, "u", REFRESH, 1}).str());
  // Taken before the call so that the stamp can be checked against it. The check is >= because
  // both may fall in the same millisecond.
  std::int64_t before = now_ms();
  auto [result, log] = logged([&] { return forget(ctx); });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_EQ(log, "[kavro-signin] forget: record removed\n");
  EXPECT_FALSE(stored(ctx).has_value());
  EXPECT_GE(read_signed_out_at(dir), before);
  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(WebHost::body_of(requests[0]), R"({"everywhere":true,"refreshToken":")" + REFRESH + R"("})");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(SigninOperations, ForgetWithoutAUsableRecord) {
  SigninContext ctx = context();
  // The first round has no entry at all; the second has JSON that lacks the user id and the token.
  // Forget must treat both as "no record" and still succeed.
  for (std::optional<std::string> text :
       {std::optional<std::string>(), std::optional<std::string>("{\"v\":1}")}) {
    if (text) store(ctx, *text);
    // Zero in the first round, as nothing has been stamped yet; in the second it is the stamp left
    // by the first.
    std::int64_t previous = read_signed_out_at(dir);
    auto [result, log] = logged([&] { return forget(ctx); });
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(*result);
    EXPECT_EQ(log, "[kavro-signin] forget: no record\n");
    EXPECT_GT(read_signed_out_at(dir), previous);  // the stamp advances all the same
    // Reads the raw entry, so the check is about its presence and not about whether it parses.
    auto raw = system_vault().read(ctx.service, ctx.account);
    EXPECT_FALSE(raw->has_value());  // an unusable entry is deleted too
  }
  EXPECT_TRUE(host.requests().empty());  // no logout without a record
}

TEST_F(SigninOperations, ForgetWhileTheHostIsUnreachable) {
  SigninContext ctx = context();
  ctx.client.base = "http://127.0.0.1:9";  // the discard port: nothing listens
  store(ctx, shared_record_json({1, "u", REFRESH, 1}).str());
  // The logout can't reach a host, yet the record goes and the stamp is written: signing out on
  // this device must not depend on the network.
  auto result = forget_everywhere(ctx);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(stored(ctx).has_value());
  EXPECT_GT(read_signed_out_at(dir), 0);
}

TEST_F(SigninOperations, ForgetWhenTheStoreFails) {
  TestVault vault;
  SigninContext ctx = context(&vault);
  store(ctx, shared_record_json({1, "u", REFRESH, 1}).str());
  // Set after store(), so that the record is in place and the read is the first step to fail.
  // Nothing may follow it: no logout, no removal and no stamp.
  vault.fail_read = true;
  auto at_read = forget_everywhere(ctx);
  ASSERT_FALSE(at_read.ok());
  // forget_everywhere returns the failure itself, which needs failure_label; forget returns the
  // label as its error, as at_delete shows below.
  EXPECT_EQ(failure_label(at_read.error()), "no-vault");
  EXPECT_EQ(vault.deletes, 0);
  EXPECT_TRUE(host.requests().empty());

  vault.fail_read = false;
  vault.fail_delete = true;
  host.route("/api/auth/logout", 200, "{}");
  // This failure comes later and so pins the order: read, logout, delete, stamp. The host has been
  // asked once, but the record stays and no stamp is written.
  auto at_delete = forget(ctx);
  ASSERT_FALSE(at_delete.ok());
  EXPECT_EQ(at_delete.error(), "no-vault");
  EXPECT_EQ(host.requests().size(), 1u);  // the logout was already asked for
  EXPECT_TRUE(stored(ctx).has_value());
  EXPECT_EQ(read_signed_out_at(dir), 0);  // no stamp either time
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(SigninOperations, ForgetWhenTheStampCannotBeWritten) {
  SigninContext ctx = context();
  // A folder under the stamp's name makes the write fail even for root, which taking away
  // permissions would not. Forget still succeeds, and returns false because no record was stored.
  fs::create_directories(dir / "signed-out-at");  // a folder where the file should be
  fs::permissions(dir, fs::perms::owner_all);
  auto result = forget(ctx);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
}

TEST_F(SigninOperations, BusyWhileAnotherProcessHoldsTheLock) {
  SigninContext ctx = context();
  store(ctx, shared_record_json({1, "old", REFRESH, 1}).str());
  // A separate process holds the lock, as another running program would. The child must never
  // return into GoogleTest: it ends by SIGKILL or _exit, neither of which runs the fixture's
  // destructors on the folder it shares with the parent.
  pid_t holder = fork();
  if (holder == 0) {
    // The lock has to stay in a named variable so that it lives across pause().
    auto lock = acquire_device_lock(dir, 0ms);
    pause();  // holds it until killed
    _exit(lock.ok() ? 0 : 1);
  }
  while (!fs::exists(dir / "device.lock")) std::this_thread::sleep_for(5ms);

  auto start = std::chrono::steady_clock::now();
  auto [minted, log] = logged([&] { return mint(ctx, "acc"); });  // the real 3 seconds
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error(), "busy");
  EXPECT_EQ(log, "[kavro-signin] mint: busy\n");
  // Shortened so that the forget check does not wait another 3 seconds.
  ctx.lock_wait = 100ms;
  EXPECT_EQ(forget(ctx).error(), "busy");
  EXPECT_EQ(stored(ctx)->user_id, "old");
  EXPECT_TRUE(host.requests().empty());
  // Waiting for the killed child reaps it, so it is gone before the fixture removes the folder.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(SigninOperations, TwoMintsAtOnceTakeTurns) {
  // The delayed ticket reply keeps one mint inside its lock long enough for the other to run into
  // it.
  host.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})", {{"stall_before_status", 0.3}});
  host.route("/api/sso/client-session", 200, session_reply());
  // Both start as failures, so a thread that never stored its result fails the checks. Each thread
  // writes its own variable, and the joins make the values visible here.
  Result<bool> first = fail("not run"), second = fail("not run");
  // A wait long enough for the whole first mint, however slow the run (ThreadSanitizer).
  SigninContext ctx = context();
  ctx.lock_wait = 30s;
  ::testing::internal::CaptureStderr();
  std::thread a([&] { first = mint(ctx, "acc-a"); });
  std::thread b([&] { second = mint(ctx, "acc-b"); });
  a.join();
  b.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
  // Two mints of two requests each. Had one given up as busy, there would be only 2.
  EXPECT_EQ(host.requests().size(), 4u);
}

TEST(SigninFailure, Labels) {
  EXPECT_EQ(failure_label(SigninFailure::busy()), "busy");
  EXPECT_EQ(failure_label(SigninFailure::refused()), "refused");
  EXPECT_EQ(failure_label(SigninFailure::no_vault()), "no-vault");
  // A failure made with other() carries its text through as the label, while the network failures
  // map to fixed ones.
  EXPECT_EQ(failure_label(SigninFailure::other("bad-ticket")), "bad-ticket");
  EXPECT_EQ(failure_label(from_net_failure(NetFailure::Refused)), "refused");
  EXPECT_EQ(failure_label(from_net_failure(NetFailure::Unavailable)), "unavailable");
  EXPECT_EQ(failure_label(from_net_failure(NetFailure::BadReply)), "bad-reply");
}

TEST(SigninContextTest, BuiltFromTheProductSettings) {
  // Called without a folder, so it must fall back to signin_dir(). The fixture replaces several of
  // these values, which leaves this test as the check on them.
  SigninContext ctx = make_signin_context();
  EXPECT_EQ(ctx.service, "io.kavro.desktop.signin");
  EXPECT_EQ(ctx.account, "shared");
  EXPECT_EQ(ctx.dir, signin_dir());
  EXPECT_EQ(ctx.lock_wait, 3s);
  EXPECT_EQ(ctx.client.base, "https://app.kavro.io");
  EXPECT_EQ(ctx.client.connect_timeout, 4s);
  EXPECT_EQ(ctx.client.request_timeout, 8s);
  EXPECT_TRUE(ctx.client.ca_file.empty());
  EXPECT_EQ(ctx.vault, &system_vault());
}

}  // namespace
}  // namespace kavro::signin
