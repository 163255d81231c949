// Runs before the page's own scripts in every document of a shell window,
// right after the page-globals prefix. Two sections, each in its own scope.

// Desktop bridge: answers the panel's "kavro.tts." messages with the shell's
// speech commands and marks the page as running in the desktop shell.
(function () {
  "use strict";
  try {
    if (window.__KAVRO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__KAVRO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__KAVRO_DESKTOP__ = true;

    // Written in by the build.
    var WEB_DOMAIN = "@KAVRO_WEB_DOMAIN@";
    var MAX_TEXT = 400;
    var TYPE_PREFIX = "kavro.tts.";

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    // The framework's invoke function, or nothing when the page cannot reach it.
    function invoke(command, args) {
      try {
        var shell = window.__KAVRO_SHELL__;
        var core = shell && shell.core;
        if (!core || typeof core.invoke !== "function") return undefined;
        return core.invoke(command, args);
      } catch (e) {
        return undefined;
      }
    }

    function isThenable(value) {
      try {
        return value != null && typeof value.then === "function";
      } catch (e) {
        return false;
      }
    }

    // Speech commands are fire and forget; a refusal must not surface in the page.
    function invokeQuietly(command, args) {
      var reply = invoke(command, args);
      if (isThenable(reply)) Promise.resolve(reply).then(null, function () {});
    }

    function ownOrigin() {
      return typeof window.origin === "string" ? window.origin : window.location.origin;
    }

    function isTrustedOrigin(origin) {
      if (origin === ownOrigin()) return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      var dotted = "." + WEB_DOMAIN;
      return host === WEB_DOMAIN ||
        (host.length >= dotted.length && host.slice(host.length - dotted.length) === dotted) ||
        host === "localhost" ||
        host === "127.0.0.1";
    }

    // Asks the shell once per page; the first answer stays.
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var reply = invoke("tts_available", {});
      if (!isThenable(reply)) {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      return Promise.resolve(reply).then(function (value) {
        nativeTtsAvailable = !!value;
        return nativeTtsAvailable;
      }, function () {
        nativeTtsAvailable = false;
        return false;
      });
    }

    function speak(data) {
      if (typeof data.text !== "string") return;
      // Cut before the trim, so the cut never depends on leading white space.
      var text = data.text.slice(0, MAX_TEXT).trim();
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) invokeQuietly("tts_speak", { text: text, lang: lang, rate: rate });
      });
    }

    function answerPing(event) {
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          var target = event.source || window;
          var targetOrigin = event.origin === "null" ? "*" : event.origin;
          target.postMessage({ type: "kavro.tts.pong" }, targetOrigin);
        } catch (e) {
          // The asking frame may be gone; the page keeps its own speech.
        }
      });
    }

    function onMessage(event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== "string" || data.type.indexOf(TYPE_PREFIX) !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (data.type === "kavro.tts.speak") {
          speak(data);
        } else if (data.type === "kavro.tts.stop") {
          if (nativeTtsAvailable) invokeQuietly("tts_stop", {});
        } else if (data.type === "kavro.tts.ping") {
          answerPing(event);
        }
      } catch (e) {
        // Never let a bad message break the page.
      }
    }

    window.addEventListener("message", onMessage);
  } catch (e) {
    // The page runs without the bridge.
  }
})();

// Launcher scope guard: keeps the window on its own panel when the platform
// falls back to its launcher page, with a loop breaker against bouncing.
(function () {
  "use strict";
  try {
    if (window.__KV_SCOPE_GUARD__) return;
    window.__KV_SCOPE_GUARD__ = true;

    // Query keys of sign-in and hand-off routes, which must be left to finish.
    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "kavro_sso", "signin", "login", "ticket"];
    var LAUNCHER_ENTRIES = ["", "/", "/index.html", "/index.htm", "/home"];
    var BROWSER_PANEL = "/app/browser";
    var BOUNCE_KEY = "kavro.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_STORED_BOUNCES = 3;
    var MAX_ADDRESS_BOUNCES = 2;

    function parseAddress(text) {
      try {
        return new URL(text);
      } catch (e) {
        return null;
      }
    }

    function isLauncherEntry(path) {
      return LAUNCHER_ENTRIES.indexOf(path) !== -1;
    }

    // The address to send the window back to, or "" to leave the page alone.
    function scopeTarget(start, here, referrer) {
      var startUrl = parseAddress(start);
      var hereUrl = parseAddress(here);
      if (!startUrl || !hereUrl) return "";
      if (hereUrl.origin !== startUrl.origin) return "";
      var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
      if (!panel) return "";
      var own = "/app/" + panel[1];
      if (own === BROWSER_PANEL) return "";
      var path = hereUrl.pathname;
      if (path === own || path.indexOf(own + "/") === 0) return "";
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
      }
      if (isLauncherEntry(path)) return startUrl.href;
      if (referrer) {
        var from = parseAddress(referrer);
        if (from && from.origin === startUrl.origin && isLauncherEntry(from.pathname)) return startUrl.href;
      }
      return "";
    }

    window.__kvScopeTarget = scopeTarget;

    if (window.top !== window) return;
    var start = window.__KV_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = String(window.document.referrer || "");
    } catch (e) {
      referrer = "";
    }

    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      var storage = window.sessionStorage;
      var now = Date.now();
      var bounces = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (stored) {
        var record = JSON.parse(stored);
        if (record && typeof record.t === "number" && now - record.t < BOUNCE_WINDOW_MS &&
            typeof record.n === "number") {
          bounces = record.n | 0;
        }
      }
      if (bounces >= MAX_STORED_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: bounces + 1, t: now }));
      window.location.replace(target);
    } catch (e) {
      // No usable session storage: the count rides on the address instead.
      var carried = /[?&]kvb=(\d*)/.exec(here);
      var seen = carried ? Number(carried[1]) | 0 : 0;
      if (seen >= MAX_ADDRESS_BOUNCES) return;
      var next = new URL(target);
      next.searchParams.set("kvb", String(seen + 1));
      window.location.replace(next.href);
    }
  } catch (e) {
    // The page stays as it is.
  }
})();
