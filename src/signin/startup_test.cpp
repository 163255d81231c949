// The start-up hand-off against the loopback web host and a Secret Service of its own
// (tools/with-keyring.sh --private): every reason with what it leaves in the store.
#include "signin/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shared_signin/operations.h"
#include "shared_signin/url.h"
#include "signin/last_seen.h"
#include "testing/signin.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using signin::SharedRecord;
using signin::SigninContext;
using testing::TempDir;
using testing::WebHost;
namespace fs = std::filesystem;

// Has a path and a query, so the tests can see both escaped into next= on success and the address
// returned unchanged on a fallback.
const std::string START = "https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17";
// Both refresh tokens have 23 characters and pass the length check that the 15-character row in
// the fallback table trips.
const std::string OLD_REFRESH = "rt-old-0123456789abcdef";
const std::string NEW_REFRESH = "rt-new-0123456789abcdef";
const std::string ACCESS = "access-fresh-token";
const std::string TICKET = "T-0123456789abcdef";
// The old time, 1000, lets the success test tell a rewritten record from this one by its time as
// well as by its token.
const std::string STORED =
    R"({"v":1,"user_id":"u-7","refresh_token":")" + OLD_REFRESH + R"(","updated_at":1000})";

std::string refresh_reply(const std::string& refresh = NEW_REFRESH) {
  return R"({"token":")" + ACCESS + R"(","refreshToken":")" + refresh + R"("})";
}
const std::string TICKET_REPLY = R"({"ticket":")" + TICKET + R"("})";

// The system store for reads and deletes; writes fail when asked to.
class FailingVault final : public signin::Vault {
 public:
  // The context holds a pointer to the vault, so a flag changed between two runs takes effect in
  // the next one without a new context.
  bool fail_read = false, fail_write = false;
  Result<std::optional<signin::SecretText>> read(const std::string& s, const std::string& a) const override {
    // An error, not an empty optional: exchange reports the first as no-vault and the second as
    // no-record.
    if (fail_read) return fail("Platform secure storage failure: test");
    return signin::system_vault().read(s, a);
  }
  Status<> write(const std::string& s, const std::string& a, const std::string& text) const override {
    if (fail_write) return fail("Platform secure storage failure: test");
    return signin::system_vault().write(s, a, text);
  }
  Status<> remove(const std::string& s, const std::string& a) const override {
    return signin::system_vault().remove(s, a);
  }
};

// Runs hand_off against the real system store and a loopback host. Each test has a fresh temporary
// folder, a host with no routes yet and a service name of its own, and helpers read back what a
// run left in the store, the request list and the log.
class StartupHandOff : public ::testing::Test {
 protected:
  TempDir tmp;
  WebHost host;
  // Initialised from tmp, so it must stay declared after it. The folder is not created here; tests
  // that plant a file in it create it first.
  fs::path dir = tmp / "signin";

  SigninContext context(const signin::Vault* vault = &signin::system_vault()) {
    SigninContext ctx = signin::make_signin_context(dir);
    // The running test's name goes into the service, which keeps one test's entry out of another's
    // way in the shared system store.
    ctx.service = std::string("io.kavro.test.startup.") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ctx.client.base = host.base();
    // Shorter than the 2 given as stall_before_status in the table, so those rows run into the
    // time-out.
    ctx.client.request_timeout = 1s;
    ctx.lock_wait = 300ms;
    ctx.vault = vault;
    return ctx;
  }
  // Writes through the system vault and not ctx.vault, so a FailingVault cannot get in the way of
  // the set-up. A failed ASSERT leaves just this helper; the test itself goes on.
  void store(const SigninContext& ctx, const std::string& text) {
    ASSERT_TRUE(signin::system_vault().write(ctx.service, ctx.account, text).ok());
  }
  // Gives nullopt for a missing entry. A failed read gives nullopt as well, but is recorded as a
  // test failure first, so it cannot pass for a deleted entry.
  std::optional<std::string> stored_text(const SigninContext& ctx) {
    auto read = signin::system_vault().read(ctx.service, ctx.account);
    EXPECT_TRUE(read.ok());
    if (!read || !read->has_value()) return std::nullopt;
    return (*read)->str();
  }
  std::vector<std::string> request_paths() {
    std::vector<std::string> paths;
    for (const auto& request : host.requests()) paths.push_back(request.at("path").get<std::string>());
    return paths;
  }
  // The launch address beside the log written meanwhile.
  std::pair<std::string, std::string> run(const SigninContext& ctx, const std::string& start = START) {
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the capture, so the log holds what this one call wrote
    // to stderr and can be compared whole.
    std::string launch = hand_off(start, ctx);
    return {launch, ::testing::internal::GetCapturedStderr()};
  }
  // The test is still the current one here, so context() gives the same service name again. The
  // status is dropped because the entry may already be gone.
  void TearDown() override { (void)signin::system_vault().remove(context().service, "shared"); }
};

std::string fallback_line(const char* label) {
  return std::string("[kavro-signin] start: own sign-in (") + label + ")\n";
}

// Follows the whole chain: the stored refresh token buys an access token, that buys a ticket, and
// the ticket ends up in the address.
TEST_F(StartupHandOff, SuccessStoresTheRefreshedRecordAndGivesTheHandOffAddress) {
  host.route("/api/auth/refresh", 200, refresh_reply());
  host.route("/api/sso/ticket", 200, TICKET_REPLY);
  SigninContext ctx = context();
  store(ctx, STORED);
  const std::int64_t before = signin::now_ms();

  auto [launch, log] = run(ctx);
  // The base is the loopback host, not START's. START's path and query are escaped into one value:
  // "/" becomes %2F, "?" %3F, "=" %3D and "&" %26, so its own "&" cannot split the outer query.
  EXPECT_EQ(launch, host.base() + "/api/sso/session?ticket=" + TICKET +
                        "&next=%2Fapp%2Fbooking-slotra%3Fstandalone%3D1%26sv%3D1.0.0.17");
  EXPECT_EQ(log, "[kavro-signin] start: shared session \u2192 ticket hand-off\n");

  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), "/api/auth/refresh");
  // The old token is sent here; the new one from the reply is what must be in the store
  // afterwards.
  EXPECT_EQ(WebHost::body_of(requests[0]), R"({"refreshToken":")" + OLD_REFRESH + R"("})");
  EXPECT_EQ(requests[1].at("path"), "/api/sso/ticket");
  EXPECT_EQ(WebHost::header(requests[1], "Authorization"), "Bearer " + ACCESS);

  // A missing entry becomes an empty text, which fails to parse and stops the test at the ASSERT.
  auto record = signin::parse_shared_record(stored_text(ctx).value_or(""));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "u-7");
  EXPECT_EQ(record->refresh_token, NEW_REFRESH);
  // Equality is allowed, since the whole run may fall within one millisecond.
  EXPECT_GE(record->updated_at, before);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(StartupHandOff, ContinuationComesFromTheStartAddressAsGiven) {
  host.route("/api/auth/refresh", 200, refresh_reply());
  host.route("/api/sso/ticket", 200, TICKET_REPLY);
  SigninContext ctx = context();
  store(ctx, STORED);
  // With no path in the start address the continuation is "/", escaped as %2F, and the host still
  // comes from ctx.client.base.
  auto [launch, log] = run(ctx, "https://APP.KAVRO.IO");
  EXPECT_EQ(launch, host.base() + "/api/sso/session?ticket=" + TICKET + "&next=%2F");
}

// What the store holds after a fallback.
enum class After { Untouched, Deleted, Refreshed };

// Each row fixes the stored text and the host's replies, then checks the reason, the exact
// requests and the store. Where the chain breaks decides what is left: before the write the old
// record stays, after it the new one does, and a refusal with 401 or 403 deletes whichever is
// there.
TEST_F(StartupHandOff, FallbacksByReplyWithTheirReasonRequestsAndStore) {
  struct Route {
    std::string path;
    int status;
    std::string body;
    nlohmann::json extra = nlohmann::json::object();
  };
  struct Case {
    const char* name;
    // nullopt leaves the store without an entry for this row.
    std::optional<std::string> stored;
    std::vector<Route> routes;
    const char* reason;
    // Compared in order and in full, so a row that fails at the refresh also shows that no ticket
    // was asked for.
    std::vector<std::string> requests;
    After after;
  };
  const std::string refresh = "/api/auth/refresh", ticket = "/api/sso/ticket";
  // Two rows to trace: the 15-character token arrives with status 200 but make_shared_record
  // rejects it before the write, hence no-vault and Untouched. With ticket 500 the new record is
  // already written when the request fails, hence offline and Refreshed.
  const Case cases[] = {
      {"no entry", std::nullopt, {}, "no-record", {}, After::Untouched},
      {"entry that is no record", std::string("not a record"), {}, "no-record", {}, After::Untouched},
      {"refresh 401", STORED, {{refresh, 401, ""}}, "refused", {refresh}, After::Deleted},
      {"refresh 403", STORED, {{refresh, 403, ""}}, "refused", {refresh}, After::Deleted},
      {"refresh 500", STORED, {{refresh, 500, ""}}, "offline", {refresh}, After::Untouched},
      {"refresh not JSON", STORED, {{refresh, 200, "<html>"}}, "offline", {refresh}, After::Untouched},
      {"refresh without refreshToken",
       STORED,
       {{refresh, 200, R"({"token":"a"})"}},
       "offline",
       {refresh},
       After::Untouched},
      {"refresh stalls past the time-out",
       STORED,
       {{refresh, 200, refresh_reply(), {{"stall_before_status", 2}}}},
       "offline",
       {refresh},
       After::Untouched},
      {"fresh refresh token of 15 characters",
       STORED,
       {{refresh, 200, refresh_reply("rt-0123456789ab")}},
       "no-vault",
       {refresh},
       After::Untouched},
      {"ticket 403",
       STORED,
       {{refresh, 200, refresh_reply()}, {ticket, 403, ""}},
       "refused",
       {refresh, ticket},
       After::Deleted},
      {"ticket 500",
       STORED,
       {{refresh, 200, refresh_reply()}, {ticket, 500, ""}},
       "offline",
       {refresh, ticket},
       After::Refreshed},
      {"ticket stalls past the time-out",
       STORED,
       {{refresh, 200, refresh_reply()}, {ticket, 200, TICKET_REPLY, {{"stall_before_status", 2}}}},
       "offline",
       {refresh, ticket},
       After::Refreshed},
      {"ticket too short",
       STORED,
       {{refresh, 200, refresh_reply()}, {ticket, 200, R"({"ticket":"short"})"}},
       "offline",
       {refresh, ticket},
       After::Refreshed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    // The rows share one test name and so one service name; the entry left by the row before has
    // to be removed.
    SigninContext ctx = context();
    (void)signin::system_vault().remove(ctx.service, ctx.account);
    if (c.stored) store(ctx, *c.stored);
    for (const Route& route : c.routes) host.route(route.path, route.status, route.body, route.extra);

    auto [launch, log] = run(ctx);
    EXPECT_EQ(launch, START);
    EXPECT_EQ(log, fallback_line(c.reason));
    EXPECT_EQ(request_paths(), c.requests);
    // The lock is released however exchange ends, early returns included.
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
    const std::optional<std::string> now = stored_text(ctx);
    switch (c.after) {
      // Compares the raw text, so even a rewrite with the same tokens would show. For a row
      // without an entry both sides are nullopt.
      case After::Untouched: EXPECT_EQ(now, c.stored); break;
      case After::Deleted: EXPECT_EQ(now, std::nullopt); break;
      case After::Refreshed: {
        // The new text holds the time of the run and cannot be compared whole, so the record is
        // parsed and its token checked.
        auto record = signin::parse_shared_record(now.value_or(""));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->refresh_token, NEW_REFRESH);
        break;
      }
    }
  }
}

TEST_F(StartupHandOff, StoreThatCannotBeReadOrWrittenIsNoVault) {
  host.route("/api/auth/refresh", 200, refresh_reply());
  host.route("/api/sso/ticket", 200, TICKET_REPLY);
  FailingVault vault;
  SigninContext ctx = context(&vault);
  store(ctx, STORED);

  vault.fail_read = true;
  auto [unread, unread_log] = run(ctx);
  EXPECT_EQ(unread_log, fallback_line("no-vault"));
  // The store is read before the host is contacted, so a failed read costs no request.
  EXPECT_TRUE(request_paths().empty());

  vault.fail_read = false;
  vault.fail_write = true;
  auto [unwritten, unwritten_log] = run(ctx);
  EXPECT_EQ(unwritten, START);
  EXPECT_EQ(unwritten_log, fallback_line("no-vault"));
  // The list still covers both runs, as the host is not cleared between them; the first run added
  // nothing.
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/api/auth/refresh"});  // no ticket
  EXPECT_EQ(stored_text(ctx), STORED);
}

// The stamp is read before the lock is tried, so a start that ends as busy must still have taken
// it.
TEST_F(StartupHandOff, LockHeldElsewhereIsBusyAfterPrimingFromTheStamp) {
  fs::create_directories(dir);
  std::ofstream(dir / "signed-out-at") << "1700000000123";
  std::ofstream(dir / "device.lock") << "4242";  // a fresh holder, not stale
  SigninContext ctx = context();
  store(ctx, STORED);
  // Starts from 0, so the value found afterwards can have come from the stamp file.
  LAST_SEEN_SIGNOUT = 0;

  auto [launch, log] = run(ctx);
  EXPECT_EQ(launch, START);
  EXPECT_EQ(log, fallback_line("busy"));
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 1700000000123);
  EXPECT_TRUE(request_paths().empty());
  EXPECT_EQ(stored_text(ctx), STORED);
  EXPECT_TRUE(fs::exists(dir / "device.lock"));  // the other holder's file stays
}

// The real keyring locked, its unlock prompt failing: no-vault, not no-record.
TEST_F(StartupHandOff, LockedKeyringIsNoVault) {
  // Outside the private keyring the test ends here and passes, because the next steps would lock
  // the user's own login collection.
  if (!testing::runs_in_private_keyring()) return;
  SigninContext ctx = context();
  store(ctx, STORED);
  // Locked after the record is stored: an entry does exist, and no-record would be a wrong answer.
  ASSERT_TRUE(testing::lock_login_collection());
  auto [launch, log] = run(ctx);
  EXPECT_EQ(launch, START);
  EXPECT_EQ(log, fallback_line("no-vault"));
  EXPECT_TRUE(request_paths().empty());
}

// A FIFO planted as the stamp reads as 0 at once: start-up goes on.
TEST_F(StartupHandOff, FifoStampDoesNotStall) {
  fs::create_directories(dir);
  // Opening a FIFO to read normally blocks until a writer opens it, and none ever does here; a
  // plain blocking open would hang this test.
  ASSERT_EQ(mkfifo((dir / "signed-out-at").c_str(), 0600), 0);
  SigninContext ctx = context();
  // Any value but 0 would do: it shows that the 0 found later was stored by the run.
  LAST_SEEN_SIGNOUT = 99;
  auto [launch, log] = run(ctx);
  EXPECT_EQ(launch, START);
  EXPECT_EQ(log, fallback_line("no-record"));
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 0);
}

// Another user's folder is not used; the one line that names it says why.
TEST_F(StartupHandOff, FolderOfAnotherUserIsNamedInTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  fs::create_directories(dir);
  std::ofstream(dir / "signed-out-at") << "1700000000123";
  // Handed over after the stamp is written, so the folder holds a readable-looking value that must
  // not be taken.
  ASSERT_EQ(chown(dir.c_str(), 54321, 54321), 0);
  SigninContext ctx = context();
  store(ctx, STORED);
  LAST_SEEN_SIGNOUT = 99;
  auto [launch, log] = run(ctx);
  EXPECT_EQ(launch, START);
  // The refusal is logged first and the start goes on; the lock then cannot be had in that folder,
  // which reads as busy.
  EXPECT_EQ(log, "[kavro-signin] sign-in folder " + dir.string() + " not used: it belongs to another user\n" +
                     fallback_line("busy"));
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 0);
  EXPECT_TRUE(request_paths().empty());
  EXPECT_EQ(stored_text(ctx), STORED);
}

// A missing stamp file counts as 0 and replaces the 99 set here, rather than leaving the older
// value in place.
TEST_F(StartupHandOff, NoStampPrimesZero) {
  SigninContext ctx = context();
  LAST_SEEN_SIGNOUT = 99;
  (void)run(ctx);
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 0);
}

TEST_F(StartupHandOff, SwitchedOffTouchesNothing) {
  const fs::path unused = tmp / "never-made";
  setenv("KAVRO_SIGNIN_DIR", unused.c_str(), 1);
  // The spaces around the 0 are part of the test: the switch must still read as off.
  setenv("KAVRO_SHARED_SIGNIN", " 0 ", 1);
  LAST_SEEN_SIGNOUT = 0;
  ::testing::internal::CaptureStderr();
  // Goes through start_shared_session because the switch is checked there; hand_off assumes it is
  // on.
  std::string launch = start_shared_session(START);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Unset before the checks, so later tests in this process do not inherit the folder or the
  // switch.
  unsetenv("KAVRO_SHARED_SIGNIN");
  unsetenv("KAVRO_SIGNIN_DIR");
  EXPECT_EQ(launch, START);
  EXPECT_EQ(log, "[kavro-signin] start: off\n");
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 0);
}

}  // namespace
}  // namespace kavro
