// A small stand-in for one browser document, enough to run the start-up script
// in a vm context and watch what it does to the page.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const SCRIPT_PATH = new URL("../page_startup.js", import.meta.url);
const PLACEHOLDER = "@KAVRO_WEB_DOMAIN@";

export const WEB_DOMAIN = "kavro.io";
export const START = "https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17";

// The script as the shell's build writes it: the domain in place of its placeholder.
export function builtScript() {
  const text = readFileSync(SCRIPT_PATH, "utf8");
  if (!text.includes(PLACEHOLDER)) throw new Error(`page_startup.js lacks ${PLACEHOLDER}`);
  return text.split(PLACEHOLDER).join(WEB_DOMAIN);
}

const SCRIPT = builtScript();

// Session storage of one window; survives the documents made with it.
export class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

// Options:
//   href       the document's address
//   origin     the page's own origin (default: the origin of href)
//   panelUrl   __KV_PANEL_URL (left unset when undefined)
//   referrer   document.referrer, or a function that throws to make it unreadable
//   frame      true for an embedded frame (top is another window)
//   storage    a FakeStorage, or "throws" for session storage that cannot be reached
//   invoke     (command, args) => reply, the framework's invoke; absent when undefined
//   shell      the framework's page-global object as given, overriding invoke
//   now        the clock, in ms since the epoch
export function makePage(options = {}) {
  const href = options.href ?? START;
  const page = {
    now: options.now ?? 1_700_000_000_000,
    listeners: [],
    replaced: [],
    posted: [],
    calls: [],
  };

  const win = {
    URL,
    origin: options.origin ?? new URL(href).origin,
    location: {
      href,
      origin: new URL(href).origin,
      replace(address) {
        page.replaced.push(String(address));
      },
    },
    document: {},
    addEventListener(type, listener) {
      page.listeners.push({ type, listener });
    },
    postMessage(message, targetOrigin) {
      page.posted.push({ to: "self", message: { ...message }, targetOrigin });
    },
  };
  win.window = win;
  win.self = win;
  win.top = options.frame ? { name: "the top window" } : win;

  const referrer = options.referrer ?? "";
  Object.defineProperty(win.document, "referrer", {
    get: typeof referrer === "function" ? referrer : () => referrer,
  });

  const storage = options.storage ?? new FakeStorage();
  Object.defineProperty(win, "sessionStorage", {
    get() {
      if (storage === "throws") throw new Error("SecurityError: access denied");
      return storage;
    },
  });

  if (options.shell !== undefined) {
    win.__KAVRO_SHELL__ = options.shell;
  } else if (options.invoke) {
    win.__KAVRO_SHELL__ = {
      core: {
        invoke(command, args) {
          page.calls.push([command, { ...args }]);
          return options.invoke(command, args);
        },
      },
    };
  }
  if (options.panelUrl !== undefined) win.__KV_PANEL_URL = options.panelUrl;

  const context = vm.createContext(win);
  vm.runInContext("Date", context).now = () => page.now;

  page.window = win;
  page.run = () => vm.runInContext(SCRIPT, context, { filename: "page_startup.js" });
  page.messageListeners = () => page.listeners.filter((l) => l.type === "message");
  // Delivers one message event to every message listener.
  page.deliver = (event) => {
    for (const { listener } of page.messageListeners()) listener(event);
  };
  return page;
}

// Lets every promise chain started so far run to its end.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// A window that records the pongs posted to it.
export function fakeSource(posted) {
  return {
    postMessage(message, targetOrigin) {
      posted.push({ to: "source", message: { ...message }, targetOrigin });
    },
  };
}
