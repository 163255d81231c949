// The page start-up script in a fake document: bridge messages, the scope
// decision and the guard's loop breaker.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { makePage, settle, fakeSource, FakeStorage, START } from "./test/fake_page.mjs";

const ORIGIN = "https://app.kavro.io";
const BOUNCE_KEY = "kavro.scope.bounce";

// A page whose shell can speak; every command resolves, tts_available to `available`.
function speakingPage(options = {}) {
  const available = options.available ?? true;
  const page = makePage({
    href: `${ORIGIN}/app/booking-slotra`,
    invoke: (command) => Promise.resolve(command === "tts_available" ? available : null),
    ...options,
  });
  page.run();
  return page;
}

// Runs body and fails when any promise rejection went unhandled meanwhile.
async function assertNoUnhandledRejection(body) {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    await body();
    await settle();
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
  assert.deepEqual(unhandled, []);
}

function commands(page, name) {
  return page.calls.filter(([command]) => command === name);
}

describe("desktop bridge", () => {
  test("marks the page and adds one message listener, also when the script runs twice", () => {
    const page = makePage({ href: `${ORIGIN}/app/booking-slotra` });
    page.run();
    page.run();
    assert.equal(page.window.__KAVRO_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(page.window.__KAVRO_DESKTOP__, true);
    assert.equal(page.messageListeners().length, 1);
  });

  test("trusts the own origin, the maker's domain and its subdomains, and the local hosts", async () => {
    const cases = [
      [ORIGIN, true],
      ["https://kavro.io", true],
      ["http://sub.kavro.io:8080", true],
      ["https://a.b.kavro.io", true],
      ["kavro-app://panel.kavro.io", true],
      ["http://localhost:5173", true],
      ["https://localhost", true],
      ["http://127.0.0.1:9", true],
      ["https://evilkavro.io", false],
      ["https://kavro.io.evil.example", false],
      ["https://kavro.com", false],
      ["http://127.0.0.2", false],
      ["http://[::1]:8080", false],
      ["null", false],
      ["", false],
    ];
    for (const [origin, trusted] of cases) {
      const page = speakingPage();
      page.deliver({ data: { type: "kavro.tts.ping" }, origin });
      await settle();
      assert.equal(page.calls.length, trusted ? 1 : 0, `tts_available asked for ${origin}`);
      assert.equal(page.posted.length, trusted ? 1 : 0, `pong for ${origin}`);
    }
  });

  test("an origin \"null\" is trusted on a page whose own origin is \"null\", and its pong goes to *", async () => {
    const page = speakingPage({ href: "about:blank", origin: "null" });
    const posted = [];
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: "null", source: fakeSource(posted) });
    await settle();
    assert.deepEqual(posted, [{ to: "source", message: { type: "kavro.tts.pong" }, targetOrigin: "*" }]);
  });

  test("a pong goes to the event's source with its origin, or to the own window without a source", async () => {
    const page = speakingPage();
    const posted = [];
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: "http://localhost:5173", source: fakeSource(posted) });
    await settle();
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN, source: null });
    await settle();
    assert.deepEqual(posted, [
      { to: "source", message: { type: "kavro.tts.pong" }, targetOrigin: "http://localhost:5173" },
    ]);
    assert.deepEqual(page.posted, [{ to: "self", message: { type: "kavro.tts.pong" }, targetOrigin: ORIGIN }]);
  });

  test("a pong that cannot be posted is dropped", async () => {
    const page = speakingPage();
    const source = { postMessage() { throw new Error("window is gone"); } };
    await assertNoUnhandledRejection(async () => {
      page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN, source });
      await settle();
    });
    assert.equal(page.calls.length, 1);
  });

  test("ignores messages that are not of the kavro.tts. protocol", async () => {
    const page = speakingPage();
    for (const data of [null, undefined, 0, "kavro.tts.ping", {}, { type: 5 }, { type: "kavro.ttsping" },
      { type: "other.kavro.tts.ping" }, { type: "kavro.tts.pong" }, { type: "kavro.tts.unknown" }]) {
      page.deliver({ data, origin: ORIGIN });
    }
    await settle();
    assert.deepEqual(page.calls, []);
    assert.deepEqual(page.posted, []);
  });

  test("speak: the text is cut to 400 code units, then trimmed", async () => {
    // The cut falls just after a space, so trimming first would keep some of the y's.
    const text = " ".repeat(10) + "x".repeat(389) + " " + "y".repeat(100);
    const page = speakingPage();
    page.deliver({ data: { type: "kavro.tts.speak", text }, origin: ORIGIN });
    await settle();
    assert.deepEqual(commands(page, "tts_speak"), [["tts_speak", { text: "x".repeat(389), lang: "fa-IR", rate: 1 }]]);
  });

  test("speak: a text of white space, not a string, or missing says nothing", async () => {
    const page = speakingPage();
    for (const text of ["", "   \n\t ", "\u00a0\u2003", 42, null, undefined, ["hi"]]) {
      page.deliver({ data: { type: "kavro.tts.speak", text }, origin: ORIGIN });
    }
    await settle();
    assert.deepEqual(page.calls, []);
  });

  test("speak: lang and rate are passed on when valid, else defaulted", async () => {
    const cases = [
      [{}, "fa-IR", 1],
      [{ lang: "en-US", rate: 0.5 }, "en-US", 0.5],
      [{ lang: "", rate: 2 }, "", 2],
      [{ lang: 7, rate: 0 }, "fa-IR", 1],
      [{ lang: null, rate: -1 }, "fa-IR", 1],
      [{ rate: 2.5 }, "fa-IR", 1],
      [{ rate: "1.5" }, "fa-IR", 1],
      [{ rate: NaN }, "fa-IR", 1],
      [{ rate: Infinity }, "fa-IR", 1],
      [{ rate: 1e-9 }, "fa-IR", 1e-9],
    ];
    for (const [fields, lang, rate] of cases) {
      const page = speakingPage();
      page.deliver({ data: { type: "kavro.tts.speak", text: "salam", ...fields }, origin: ORIGIN });
      await settle();
      assert.deepEqual(commands(page, "tts_speak"), [["tts_speak", { text: "salam", lang, rate }]],
        `for ${JSON.stringify(fields)} / rate ${fields.rate}`);
    }
  });

  test("tts_available is asked once per page and its first answer stays", async () => {
    const page = speakingPage();
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
    await settle();
    page.deliver({ data: { type: "kavro.tts.speak", text: "one" }, origin: ORIGIN });
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
    await settle();
    assert.equal(commands(page, "tts_available").length, 1);
    assert.equal(commands(page, "tts_speak").length, 1);
    assert.equal(page.posted.length, 2);
  });

  test("while the probe is unanswered, speak and ping count as no speech", async () => {
    let answer;
    const page = makePage({
      href: `${ORIGIN}/app/booking-slotra`,
      invoke: (command) => (command === "tts_available" ? new Promise((resolve) => { answer = resolve; }) : undefined),
    });
    page.run();
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
    page.deliver({ data: { type: "kavro.tts.speak", text: "early" }, origin: ORIGIN });
    page.deliver({ data: { type: "kavro.tts.stop" }, origin: ORIGIN });
    await settle();
    answer(true);
    await settle();
    assert.deepEqual(page.calls.map(([command]) => command), ["tts_available"]);
    assert.equal(page.posted.length, 1, "only the ping that started the probe is answered");
  });

  test("stop calls tts_stop only after the shell answered that it can speak", async () => {
    const page = speakingPage();
    page.deliver({ data: { type: "kavro.tts.stop" }, origin: ORIGIN });
    await settle();
    assert.deepEqual(page.calls, [], "a stop before any probe does nothing");
    page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
    await settle();
    page.deliver({ data: { type: "kavro.tts.stop" }, origin: ORIGIN });
    await settle();
    assert.deepEqual(commands(page, "tts_stop"), [["tts_stop", {}]]);

    const mute = speakingPage({ available: false });
    mute.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
    await settle();
    mute.deliver({ data: { type: "kavro.tts.stop" }, origin: ORIGIN });
    await settle();
    assert.deepEqual(commands(mute, "tts_stop"), []);
  });

  test("a refused speech command is not reported to the page", async () => {
    const page = speakingPage({
      invoke: (command) => (command === "tts_available" ? Promise.resolve(true) : Promise.reject("refused")),
    });
    await assertNoUnhandledRejection(async () => {
      page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
      await settle();
      page.deliver({ data: { type: "kavro.tts.speak", text: "hi" }, origin: ORIGIN });
      page.deliver({ data: { type: "kavro.tts.stop" }, origin: ORIGIN });
      await settle();
    });
    assert.deepEqual(page.calls.map(([command]) => command).sort(), ["tts_available", "tts_speak", "tts_stop"]);
  });

  test("without a usable invoke function a ping gets no pong, a speak says nothing, and the probe is made once", async () => {
    const throwing = () => { throw new Error("no such command"); };
    const cases = [
      ["no framework global", undefined],
      ["no core", {}],
      ["no invoke", { core: {} }],
      ["invoke not a function", { core: { invoke: "x" } }],
      ["invoke throws", { core: { invoke: throwing } }],
      ["invoke gives no promise", { core: { invoke: () => true } }],
      ["command refused", { core: { invoke: () => Promise.reject("not allowed") } }],
      ["shell answers false", { core: { invoke: () => Promise.resolve(false) } }],
    ];
    for (const [name, shell] of cases) {
      const asked = [];
      if (typeof shell?.core?.invoke === "function") {
        const inner = shell.core.invoke;
        shell.core.invoke = (command, args) => {
          asked.push(command);
          return inner(command, args);
        };
      }
      const page = makePage({ href: `${ORIGIN}/app/booking-slotra`, shell });
      page.run();
      await assertNoUnhandledRejection(async () => {
        page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
        await settle();
        page.deliver({ data: { type: "kavro.tts.speak", text: "hi" }, origin: ORIGIN });
        page.deliver({ data: { type: "kavro.tts.ping" }, origin: ORIGIN });
      });
      assert.deepEqual(page.posted, [], name);
      const expected = typeof shell?.core?.invoke === "function" ? ["tts_available"] : [];
      assert.deepEqual(asked, expected, name);
    }
  });
});

describe("scopeTarget", () => {
  const page = makePage({ frame: true });
  page.run();
  const scopeTarget = page.window.__kvScopeTarget;
  const HOME = `${ORIGIN}/`;
  const LAUNCHER_REFERRER = `${ORIGIN}/index.html`;

  const cases = [
    // [what, start, here, referrer, expected]
    ["launcher root, no referrer", START, HOME, "", START],
    ["every launcher entry", START, `${ORIGIN}/index.html`, "", START],
    ["", START, `${ORIGIN}/index.htm`, "", START],
    ["", START, `${ORIGIN}/home`, "", START],
    ["launcher entry with a query and fragment", START, `${ORIGIN}/?tab=2#top`, "", START],
    ["explicit default port is the same origin", START, "https://app.kavro.io:443/", "", START],
    ["launcher root with auth and next", START, `${ORIGIN}/?auth&next=`, "", ""],
    ["each sign-in key keeps the page", START, `${ORIGIN}/?redirect=/x`, "", ""],
    ["", START, `${ORIGIN}/?share=1`, "", ""],
    ["", START, `${ORIGIN}/?kavro_sso=t`, "", ""],
    ["", START, `${ORIGIN}/?signin`, "", ""],
    ["", START, `${ORIGIN}/?login=`, "", ""],
    ["", START, `${ORIGIN}/?ticket=abc`, "", ""],
    ["a key only in the fragment does not keep it", START, `${ORIGIN}/#auth=1`, "", START],
    ["a key only as a value does not keep it", START, `${ORIGIN}/?x=auth`, "", START],
    ["the own panel", START, `${ORIGIN}/app/booking-slotra`, LAUNCHER_REFERRER, ""],
    ["below the own panel", START, `${ORIGIN}/app/booking-slotra/settings`, LAUNCHER_REFERRER, ""],
    ["own panel's letters only, no referrer", START, `${ORIGIN}/app/booking-slotra-old`, "", ""],
    ["own panel's letters only, launcher referrer", START, `${ORIGIN}/app/booking-slotra-old`, `${ORIGIN}/`, START],
    ["other path, launcher referrer", START, `${ORIGIN}/photos`, LAUNCHER_REFERRER, START],
    ["other path, referrer on another path", START, `${ORIGIN}/photos`, `${ORIGIN}/app/other`, ""],
    ["other path, launcher referrer on another host", START, `${ORIGIN}/photos`, "https://www.kavro.io/", ""],
    ["other path, referrer that does not parse", START, `${ORIGIN}/photos`, "not an address", ""],
    ["other path, no referrer", START, `${ORIGIN}/photos`, "", ""],
    ["not a launcher entry: /home/", START, `${ORIGIN}/home/`, "", ""],
    ["not a launcher entry: /Home", START, `${ORIGIN}/Home`, "", ""],
    ["here on another host", START, "https://www.kavro.io/", "", ""],
    ["here on another scheme", START, "http://app.kavro.io/", "", ""],
    ["here on another port", START, "https://app.kavro.io:8443/", "", ""],
    ["start is the bare host", ORIGIN, HOME, "", ""],
    ["start on /app/ without a segment", `${ORIGIN}/app/`, HOME, "", ""],
    ["start on /app//x", `${ORIGIN}/app//x`, HOME, "", ""],
    ["start on the companion browser", `${ORIGIN}/app/browser`, HOME, "", ""],
    ["start below the companion browser", `${ORIGIN}/app/browser/tab`, HOME, "", ""],
    ["start on a page below its panel", `${ORIGIN}/app/booking-slotra/week`, `${ORIGIN}/app/booking-slotra`, "", ""],
    ["", `${ORIGIN}/app/booking-slotra/week`, HOME, "", `${ORIGIN}/app/booking-slotra/week`],
    ["start does not parse", "app.kavro.io/app/booking-slotra", HOME, "", ""],
    ["here does not parse", START, "/", "", ""],
    ["start is written back by the parser", "HTTPS://App.Kavro.IO/app/booking-slotra?standalone=1", HOME, "",
      "https://app.kavro.io/app/booking-slotra?standalone=1"],
  ];
  for (const [what, start, here, referrer, expected] of cases) {
    test(`${what || "another case"}: ${here} from ${start}${referrer ? ` via ${referrer}` : ""}`, () => {
      assert.equal(scopeTarget(start, here, referrer), expected);
    });
  }
});

describe("scope guard", () => {
  // A launcher page reached in a window whose start address is START.
  function launcher(options = {}) {
    return makePage({ href: `${ORIGIN}/`, panelUrl: START, ...options });
  }

  test("runs once per document even when the script runs twice", () => {
    const page = launcher();
    page.run();
    page.run();
    assert.equal(page.window.__KV_SCOPE_GUARD__, true);
    assert.equal(typeof page.window.__kvScopeTarget, "function");
    assert.deepEqual(page.replaced, [START]);
  });

  test("in a frame publishes the decision and does nothing else", () => {
    const storage = new FakeStorage();
    const page = launcher({ frame: true, storage });
    page.run();
    assert.equal(typeof page.window.__kvScopeTarget, "function");
    assert.deepEqual(page.replaced, []);
    assert.equal(storage.map.size, 0);
    assert.equal(page.messageListeners().length, 1, "the bridge is still installed");
  });

  test("does nothing without a start address", () => {
    for (const panelUrl of [undefined, "", 42, null]) {
      const page = launcher({ panelUrl });
      page.run();
      assert.deepEqual(page.replaced, [], `for ${panelUrl}`);
    }
  });

  test("an unreadable referrer counts as none", () => {
    const unreadable = () => { throw new Error("denied"); };
    const photos = launcher({ href: `${ORIGIN}/photos`, referrer: unreadable });
    photos.run();
    assert.deepEqual(photos.replaced, []);
    const root = launcher({ referrer: unreadable });
    root.run();
    assert.deepEqual(root.replaced, [START]);
  });

  test("follows a launcher referrer", () => {
    const page = launcher({ href: `${ORIGIN}/photos`, referrer: `${ORIGIN}/index.html` });
    page.run();
    assert.deepEqual(page.replaced, [START]);
  });

  test("bounces at most 3 times within 15 seconds, then counts from 0 again", () => {
    const storage = new FakeStorage();
    let now = 1_700_000_000_000;
    const arrive = (after) => {
      now += after;
      const page = launcher({ storage, now });
      page.run();
      return page.replaced;
    };
    assert.deepEqual(arrive(0), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${now}}`);
    assert.deepEqual(arrive(14_999), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":2,"t":${now}}`);
    assert.deepEqual(arrive(1), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":3,"t":${now}}`);
    const thirdAt = now;
    assert.deepEqual(arrive(10_000), [], "the fourth arrival stays");
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":3,"t":${thirdAt}}`);
    now = thirdAt;
    assert.deepEqual(arrive(15_000), [START], "15 s after the last bounce");
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${now}}`);
  });

  test("reads the stored record by its rules", () => {
    const now = 1_700_000_000_000;
    const cases = [
      // [stored value, n stored after the bounce, or null when the window stays]
      ["", 1],
      ["5", 1],
      ["null", 1],
      ["{}", 1],
      [`{"n":"2","t":${now}}`, 1],
      [`{"n":2,"t":"${now}"}`, 1],
      [`{"n":2}`, 1],
      [`{"t":${now}}`, 1],
      [`{"n":2,"t":${now - 15_000}}`, 1],
      [`{"n":2,"t":${now + 60_000}}`, 3],
      [`{"t":${now},"n":1}`, 2],
      [`{"n":1.9,"t":${now}}`, 2],
      [`{"n":-4,"t":${now}}`, -3],
      [`{"n":3,"t":${now}}`, null],
      [`{"n":7,"t":${now + 60_000}}`, null],
      [`{"n":${2 ** 32 + 1},"t":${now}}`, 2],
    ];
    for (const [stored, expected] of cases) {
      const storage = new FakeStorage({ [BOUNCE_KEY]: stored });
      const page = launcher({ storage, now });
      page.run();
      if (expected === null) {
        assert.deepEqual(page.replaced, [], `stays for ${stored}`);
        assert.equal(storage.getItem(BOUNCE_KEY), stored);
      } else {
        assert.deepEqual(page.replaced, [START], `bounces for ${stored}`);
        assert.equal(storage.getItem(BOUNCE_KEY), `{"n":${expected},"t":${now}}`, `for ${stored}`);
      }
    }
  });

  test("without session storage the count rides on the address", () => {
    const withKvb = (n) => `${START}&kvb=${n}`;
    const cases = [
      // [here, the address replaced to, or null when the window stays]
      [`${ORIGIN}/`, withKvb(1)],
      [`${ORIGIN}/?kvb=1`, withKvb(2)],
      [`${ORIGIN}/?kvb=2`, null],
      [`${ORIGIN}/?kvb=9`, null],
      [`${ORIGIN}/?x=1&kvb=1`, withKvb(2)],
      [`${ORIGIN}/?kvb=1&kvb=2`, withKvb(2)],
      [`${ORIGIN}/?kvb=`, withKvb(1)],
      [`${ORIGIN}/?kvb=x2`, withKvb(1)],
      [`${ORIGIN}/?kvb=1x`, withKvb(2)],
      [`${ORIGIN}/?akvb=2`, withKvb(1)],
      [`${ORIGIN}/?KVB=2`, withKvb(1)],
      [`${ORIGIN}/#&kvb=2`, null],
      [`${ORIGIN}/?kvb=${2 ** 32 + 1}`, withKvb(2)],
    ];
    for (const [here, expected] of cases) {
      const page = launcher({ href: here, storage: "throws" });
      page.run();
      assert.deepEqual(page.replaced, expected === null ? [] : [expected], `for ${here}`);
    }
  });

  test("an invalid stored record switches to the address counter", () => {
    const storage = new FakeStorage({ [BOUNCE_KEY]: "{n:1" });
    const page = launcher({ href: `${ORIGIN}/?kvb=1`, storage });
    page.run();
    assert.deepEqual(page.replaced, [`${START}&kvb=2`]);
    assert.equal(storage.getItem(BOUNCE_KEY), "{n:1");
  });

  test("the address counter replaces a kvb of the start and writes the query in form encoding", () => {
    const cases = [
      [`${ORIGIN}/app/booking-slotra?kvb=5&a=1`, `${ORIGIN}/app/booking-slotra?kvb=1&a=1`],
      [`${ORIGIN}/app/booking-slotra?q=a%20b`, `${ORIGIN}/app/booking-slotra?q=a+b&kvb=1`],
      [`${ORIGIN}/app/booking-slotra`, `${ORIGIN}/app/booking-slotra?kvb=1`],
      [`${ORIGIN}/app/booking-slotra#week`, `${ORIGIN}/app/booking-slotra?kvb=1#week`],
    ];
    for (const [start, expected] of cases) {
      const page = launcher({ panelUrl: start, storage: "throws" });
      page.run();
      assert.deepEqual(page.replaced, [expected], `for ${start}`);
    }
  });

  test("a storage that cannot be written switches to the address counter", () => {
    const storage = new FakeStorage();
    storage.setItem = () => { throw new Error("QuotaExceededError"); };
    const page = launcher({ storage });
    page.run();
    assert.deepEqual(page.replaced, [`${START}&kvb=1`]);
  });
});
