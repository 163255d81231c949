"""The page bridge of the unchanged shell as real pages meet it: the access table by
window label, cross-origin frames that post to the message handler without the invoke
key, argument failures as the page receives them, and the desktop bridge's marks."""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import x11  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.steps import PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402

PANEL = "https://app.kavro.io/app/booking-slotra"
DROPPED = 'webview: dropped a page command without the invoke key (window "main")'


def ok(value):
    return {"ok": True, "value": value}


def error(text):
    return {"ok": False, "error": text}


def refused(command):
    return error(f"Command {command} not allowed by ACL")


def bad_arg(command, key, reason):
    return error(f"invalid args `{key}` for command `{command}`: {reason}")


# Runs in a cross-origin frame: posts straight to the shell's message handler without
# the page API (which a frame does not get), then tells the parent, and on "check" sends
# back which of its calls have settled.
FRAME_SCRIPT = r"""
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kavroShellIpc;
  var host = location.hostname;
  function begin(name) {
    return JSON.stringify({filename: host + '-' + name + '.exe', total: 1});
  }
  var forged = {
    'made-up key': {key: 'kavro-made-up-key', cmd: 'kavro_update_begin', args: begin('made-up')},
    'no key': {cmd: 'kavro_update_begin', args: begin('no-key')},
    'number key': {key: 7, cmd: 'kavro_update_begin', args: begin('number-key')},
    'not an object': JSON.stringify({cmd: 'kavro_update_begin', args: begin('text')})
  };
  var settled = {};
  Object.keys(forged).forEach(function (name) {
    settled[name] = 'pending';
    try {
      channel.postMessage(forged[name]).then(
        function (value) { settled[name] = {value: value}; },
        function (error) { settled[name] = {error: String(error)}; });
    } catch (error) {
      settled[name] = {thrown: String(error)};
    }
  });
  parent.postMessage({type: 'frame-posted'}, '*');
  addEventListener('message', function (event) {
    if (!event.data || event.data.type !== 'check') return;
    parent.postMessage({type: 'frame-state', has_channel: !!channel,
                        shell: typeof window.__KAVRO_SHELL__,
                        settled: settled}, '*');
  });
})();
"""

# Runs in the main window's panel: embeds the frames, waits until each has posted, then
# makes one call of its own with the key. The frames' calls went to the shell before it,
# so by its reply any answer to them would have reached the frames too.
EMBED_FRAMES = r"""
new Promise(function (resolve) {
  var origins = %s;
  var posted = 0, states = {};
  addEventListener('message', function (event) {
    if (!event.data) return;
    if (event.data.type === 'frame-posted' && ++posted === origins.length) {
      __kvHarness.invoke('kavro_update_begin', {filename: 'top.exe', total: 1}).then(function (own) {
        states.own = own;
        document.querySelectorAll('iframe').forEach(function (frame) {
          frame.contentWindow.postMessage({type: 'check'}, '*');
        });
      });
    }
    if (event.data.type === 'frame-state') {
      states[event.origin] = event.data;
      if (Object.keys(states).length === origins.length + 1) resolve(states);
    }
  });
  origins.forEach(function (origin) {
    var frame = document.createElement('iframe');
    frame.src = origin + '/frame';
    document.body.appendChild(frame);
  });
})
"""

# The page's own view of the desktop bridge: its marks, and whether a ping gets a pong.
# The bridge asks tts_available before the page's own call below; a pong it posted would
# be delivered before the page's later message to itself.
BRIDGE_PROBE = r"""
new Promise(function (resolve) {
  var pongs = 0;
  addEventListener('message', function (event) {
    if (event.data && event.data.type === 'kavro.tts.pong') pongs++;
    if (event.data && event.data.type === 'probe-done')
      resolve({pongs: pongs, desktop: window.__KAVRO_DESKTOP__,
               installed: window.__KAVRO_DESKTOP_BRIDGE_INSTALLED__, available: available});
  });
  var available;
  window.postMessage({type: 'kavro.tts.ping'}, '*');
  __kvHarness.invoke('tts_available', {}).then(function (reply) {
    available = reply;
    window.postMessage({type: 'probe-done'}, '*');
  });
})
"""


class PageBridgeTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)
        self.folder = tempfile.mkdtemp(prefix="bridge-", dir=os.environ.get("KAVRO_SESSION_DIR"))
        self.temp = os.path.join(self.folder, "tmp")
        os.makedirs(self.temp)
        # No spd-say and no `which`: the shell has no speech.
        self.no_tools = os.path.join(self.folder, "no-tools")
        os.makedirs(self.no_tools)

    def start_panel(self):
        shell = self.start_shell(extra_env={**ENGLISH, "TMPDIR": self.temp,
                                            "PATH": self.no_tools})
        self.steps.wait_for_page("main")
        return shell

    def test_access_table_by_window_label(self):
        self.start_panel()
        not_own = error("gate: not the application's own page")
        # (label given to kavro_open_window, page, built-in's reply, app command's reply)
        cases = [
            (None, "game", refused("plugin:app|version"), refused("kavro_gate_show")),
            ("private-x", "priv", ok("1.0.0"), not_own),
            ("kavro-vorpat-1", "vorpat", ok("1.0.0"), not_own),
            # The access table sees the filtered label: the space is dropped.
            ("private -2", "filtered", ok("1.0.0"), not_own),
            ("privatex", "lookalike", refused("plugin:app|version"), refused("kavro_gate_show")),
        ]
        self.assertEqual(self.steps.invoke("main", "plugin:app|version"), ok("1.0.0"))
        for label, page, builtin, app_command in cases:
            with self.subTest(label=label):
                args = {"url": f"{PANEL}?page={page}"}
                if label is not None:
                    args["label"] = label
                self.assertEqual(self.steps.invoke("main", "kavro_open_window", args), ok(None))
                self.steps.wait_for_page(page)
                self.assertEqual(self.steps.invoke(page, "plugin:app|version"), builtin)
                self.assertEqual(self.steps.invoke(page, "kavro_gate_show"), app_command)
                self.assertEqual(self.steps.run(page, "window.__KAVRO_DESKTOP__"), True)
        # Only the main window's own page passes the own-page check.
        self.assertEqual(self.steps.invoke("main", "kavro_gate_show"), ok(None))

    def test_cross_origin_frames_posting_without_the_invoke_key_get_nothing(self):
        shell = self.start_panel()
        self.host.set_page("/frame", "Frame", script=FRAME_SCRIPT, host="www.kavro.io")
        self.host.set_page("/frame", "Frame", script=FRAME_SCRIPT, host="foreign.example")
        origins = ["https://www.kavro.io", "https://foreign.example"]
        states = self.steps.run("main", EMBED_FRAMES % json.dumps(origins))

        downloads = os.path.join(self.temp, "kavro-update")
        self.assertEqual(states.pop("own"), ok(os.path.join(downloads, "top.exe")))
        for origin in origins:
            with self.subTest(origin=origin):
                state = states[origin]
                # The handler is reachable from the frame; the page API and its key are not.
                self.assertEqual((state["has_channel"], state["shell"]), (True, "undefined"))
                self.assertEqual(state["settled"], {"made-up key": "pending", "no key": "pending",
                                                    "number key": "pending",
                                                    "not an object": "pending"})
        # One line for each forged call, and none of them ran.
        dropped = lambda: [line for line in shell.output() if line == DROPPED]  # noqa: E731
        wait_until(lambda: len(dropped()) >= 8, 10, lambda: f"8 lines; stderr {shell.output()}")
        self.assertEqual(len(dropped()), 8, shell.output())
        self.assertEqual(os.listdir(downloads), ["top.exe"])
        # Still answering its own page.
        self.assertEqual(self.steps.invoke("main", "tts_available"), ok(False))

    def test_argument_failures_as_the_page_sees_them(self):
        shell = self.start_panel()
        downloads = os.path.join(self.temp, "kavro-update")
        # (command, the page's argument value as script, reply)
        cases = [
            ("tts_speak", "{text: 5}",
             bad_arg("tts_speak", "text", "invalid type: integer `5`, expected a string")),
            ("tts_speak", "{text: 'hi', rate: true}",
             bad_arg("tts_speak", "rate", "invalid type: boolean `true`, expected f32")),
            ("tts_speak", "{text: null, lang: 3}",
             bad_arg("tts_speak", "text", "invalid type: null, expected a string")),
            # Only the first bad argument in reading order is reported.
            ("tts_speak", "{text: 5, rate: true}",
             bad_arg("tts_speak", "text", "invalid type: integer `5`, expected a string")),
            ("tts_speak", "{text: 'hi', lang: 3, rate: 'fast'}",
             bad_arg("tts_speak", "lang", "invalid type: integer `3`, expected a string")),
            ("tts_speak", "{text: 'hi', rate: '1.5'}",
             bad_arg("tts_speak", "rate", 'invalid type: string "1.5", expected f32')),
            # Good arguments and extra keys: past the readers, the body finds no speech.
            ("tts_speak", "{text: 'hi', lang: null, rate: null, extra: {deep: [1]}}",
             error("no tts backend")),
            # A value that is no object: every key is absent.
            ("tts_speak", "['hi']", bad_arg("tts_speak", "text",
                                            "command tts_speak missing required key text")),
            ("tts_speak", "'hi'", bad_arg("tts_speak", "text",
                                          "command tts_speak missing required key text")),
            # The page API sends typed arrays as a raw byte body.
            ("tts_speak", "new Uint8Array([104, 105])", bad_arg(
                "tts_speak", "text", "command tts_speak expected a value for key text "
                                     "but the IPC call used a bytes payload")),
            ("tts_stop", "new Uint8Array([1])", ok(None)),
            ("kavro_update_begin", "{filename: 'a.exe', total: 1.5}", bad_arg(
                "kavro_update_begin", "total", "invalid type: floating point `1.5`, expected u64")),
            ("kavro_update_begin", "{filename: 'a.exe', total: '5'}", bad_arg(
                "kavro_update_begin", "total", 'invalid type: string "5", expected u64')),
            ("kavro_update_begin", "{total: 1.5}", bad_arg(
                "kavro_update_begin", "filename",
                "command kavro_update_begin missing required key filename")),
            ("kavro_update_begin", "{filename: 'b.exe', total: 2.0, extra: 'x'}",
             ok(os.path.join(downloads, "b.exe"))),  # 2.0 is the integer 2 in JSON
            # Asynchronous commands: replied from their task, also for a bad argument.
            ("kavro_window_ctl", "{op: 'nope'}", error("kavro_window_ctl: unknown op")),
            ("kavro_open_window", "{url: 5}", bad_arg(
                "kavro_open_window", "url", "invalid type: integer `5`, expected a string")),
            ("kavro_open_window", "{url: 'https://app.kavro.io/x', width: 'wide'}", bad_arg(
                "kavro_open_window", "width", 'invalid type: string "wide", expected f64')),
            ("kavro_open_window", "{url: 'https://app.kavro.io/x', label: ['a']}", bad_arg(
                "kavro_open_window", "label", "invalid type: sequence, expected a string")),
        ]
        # All in flight at once, synchronous and asynchronous mixed: each call gets its own
        # reply, and the page goes on running while they are outstanding.
        calls = ",\n".join(f"__kvHarness.invoke({json.dumps(command)}, {args})"
                           for command, args, _ in cases)
        replies = self.steps.run("main", f"""
            (function () {{
              var calls = [{calls}];
              var ranOn = 'page ran on';
              return Promise.all(calls).then(function (replies) {{
                return {{replies: replies, ranOn: ranOn}};
              }});
            }})()""")
        self.assertEqual(replies["ranOn"], "page ran on")
        self.assertEqual(len(replies["replies"]), len(cases))
        for (command, args, expected), reply in zip(cases, replies["replies"]):
            with self.subTest(command=command, args=args):
                self.assertEqual(reply, expected)
        # The refused calls opened no window and left no download behind.
        self.assertEqual(len(x11.windows_of(shell.pid)), 1)
        self.assertEqual(self.steps.run("main", "location.href"), START_ADDRESS)
        self.assertEqual(os.listdir(downloads), ["b.exe"])

    def test_desktop_bridge_marks_the_page_and_gives_no_pong_without_speech(self):
        self.start_panel()
        self.assertEqual(self.steps.run("main", BRIDGE_PROBE),
                         {"pongs": 0, "desktop": True, "installed": True, "available": ok(False)})


if __name__ == "__main__":
    main()
