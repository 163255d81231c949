"""Window commands of the unchanged shell as real pages call them: kavro_window_ctl on
the main window and on a further window, kavro_open_window with its labels, sizes and
address checks, and kavro_open_app_window starting a second shell. Under X11 (openbox)
and Wayland (Weston) alike; what only one of them has is checked there: the placing of
windows and the input focus under X11 (Wayland gives neither to a client, and Weston's
headless back end has no keyboard to focus), the title bar that GTK draws itself under
Wayland."""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import display  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.driver import run, shell_executable  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS, WEB_BASE  # noqa: E402
from harness.steps import PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402

PANEL = "https://app.kavro.io/app/booking-slotra"
DEFAULT_TITLE = "\u06a9\u0627\u0648\u0631\u0648"  # the maker's name in Persian


def panel(page):
    return f"{PANEL}?page={page}"


def root_property(name):
    return run(["xprop", "-root", name])[1]


def active_window():
    match = re.search(r"window id # (0x[0-9a-f]+)", root_property("_NET_ACTIVE_WINDOW"))
    return match and match.group(1)


def window_property(window, name):
    return run(["xprop", "-id", window.id, name])[1]


def frame_extents(window):
    """(left, right, top, bottom) of the frame openbox draws around the window."""
    numbers = re.findall(r"\d+", window_property(window, "_NET_FRAME_EXTENTS").split("=")[-1])
    return tuple(int(n) for n in numbers) if len(numbers) == 4 else None


def motif_decorations(window):
    """The decorations field of _MOTIF_WM_HINTS, which GTK sets for a frameless window."""
    out = window_property(window, "_MOTIF_WM_HINTS")
    numbers = re.findall(r"0x[0-9a-f]+|\d+", out.split("=")[-1]) if "=" in out else []
    return int(numbers[2], 0) if len(numbers) >= 3 else None


def frame_centre(window):
    left, right, top, bottom = frame_extents(window)
    return (window.x - left + (window.width + left + right) / 2,
            window.y - top + (window.height + top + bottom) / 2)


class WindowCommandsTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)

    def start_panel(self):
        shell = self.start_shell(extra_env=ENGLISH)
        self.steps.wait_for_page("main")
        return shell

    def ctl(self, page, **args):
        return self.steps.invoke(page, "kavro_window_ctl", args)

    def open_window(self, page="main", **args):
        return self.steps.invoke(page, "kavro_open_window", args)

    def inner_size(self, page, size, what):
        """Waits until the page's innerWidth/innerHeight are `size`."""
        return wait_until(lambda: tuple(self.steps.run(page, "[innerWidth, innerHeight]")) == size
                          and size, 10, f"{what}: the page at {size}")

    def window_of(self, shell, predicate, what):
        return display.wait_for_window(shell.pid, predicate, timeout=10, what=what)

    def main_window(self, shell):
        """The maximized main window; learns the height of the title bar that GTK draws
        itself under Wayland (none under X11, where the window manager frames it)."""
        window = self.window_of(shell, lambda w: w.maximized, "the maximized main window")
        inner = wait_until(lambda: (lambda size: size[0] == window.width and size)(
            self.steps.run("main", "[innerWidth, innerHeight]")), 10, "the maximized page")
        self.title_bar = window.height - inner[1]
        self.assertEqual(self.title_bar > 0, display.WAYLAND)
        return window

    def fits(self, window, inner):
        """Whether the window holds a page of that inner size, with GTK's title bar."""
        bar = 0 if window.fullscreen or not display.WAYLAND else self.title_bar
        return (window.width, window.height) == (inner[0], inner[1] + bar)

    # -- kavro_window_ctl ----------------------------------------------------------

    def test_size_leaves_maximized_and_fullscreen_on_the_main_window(self):
        shell = self.start_panel()
        self.main_window(shell)
        # (op and sizes, inner size the page sees, window state afterwards)
        steps = [
            ({"op": "size"}, (1280, 800), lambda w: not w.maximized),
            ({"op": "fullscreen"}, display.root_size(), lambda w: w.fullscreen),
            ({"op": "size", "height": 600}, (1280, 600), lambda w: not w.fullscreen),
            ({"op": "maximize"}, None, lambda w: w.maximized),
            # Exact from maximized: the restore does not undo the size or add the shadow.
            ({"op": "size", "width": 900, "height": 700}, (900, 700), lambda w: not w.maximized),
            ({"op": "maximize"}, None, lambda w: w.maximized),
            # The main window's minimum size (480 x 360) is above the range's lower end.
            ({"op": "size", "width": 9000, "height": 100}, (7680, 360),
             lambda w: not w.maximized),
        ]
        for args, inner, state in steps:
            with self.subTest(args=args):
                self.assertEqual(self.steps.invoke("main", "kavro_window_ctl", args),
                                 {"ok": True, "value": None})
                window = self.window_of(shell, state, f"the window after {args}")
                if inner:
                    self.inner_size("main", inner, args)
                    window = self.window_of(shell, lambda w: self.fits(w, inner),
                                            f"the window at {inner}")
                    self.assertTrue(state(window))

    def test_size_centres_the_window(self):
        shell = self.start_panel()
        self.main_window(shell)
        screen = display.root_size()
        # From maximized, then from one restored size to another.
        for size in ((1280, 800), (640, 480)):
            with self.subTest(size=size):
                # Under Wayland the centring is refused by the system: the reply is the same.
                self.assertEqual(self.ctl("main", op="size", width=size[0], height=size[1]),
                                 {"ok": True, "value": None})
                self.inner_size("main", size, "size")
                window = self.window_of(shell, lambda w: self.fits(w, size), str(size))
                if display.WAYLAND:
                    continue

                def centred():
                    # The inner size is centred: the frame may be off by half its extents.
                    info = display.window_info(window.id)
                    left, right, top, bottom = frame_extents(info)
                    slack = ((left + right) / 2 + 1, (top + bottom) / 2 + 1)
                    return all(abs(c - s / 2) <= d for c, s, d in zip(frame_centre(info), screen,
                                                                       slack))

                wait_until(centred, 5, lambda: f"a centred window; {display.window_info(window.id)}, "
                                               f"frame {frame_extents(window)}")

    def test_size_limits_on_a_window_without_minimum_size(self):
        shell = self.start_panel()
        # Opened with 100 x 100: a further panel window is at least 480 x 360.
        self.assertEqual(self.open_window(url=panel("free"), label="private-free", width=100,
                                          height=100, title=""), {"ok": True, "value": None})
        self.steps.wait_for_page("free")
        self.inner_size("free", (480, 360), "opened with 100 x 100")
        window = self.window_of(shell, lambda w: w.title == "", "the window with an empty title")
        cases = [
            ({"width": 100, "height": 100000}, (320, 4320)),
            ({"width": 0}, (320, 800)),
            ({"width": -5, "height": 239.6}, (320, 240)),
            ({"height": 600}, (1280, 600)),
            ({"width": 640.4, "height": 480.5}, (640, 481)),
        ]
        for args, inner in cases:
            with self.subTest(args=args):
                self.assertEqual(self.ctl("free", op="size", **args), {"ok": True, "value": None})
                self.inner_size("free", inner, args)
        self.assertEqual(display.window_info(window.id).title, "")

    def framed(self, window):
        """Whether the window has its frame: under X11 openbox's, under Wayland the title bar
        and shadow that GTK draws around the page."""
        if not display.WAYLAND:
            extents = frame_extents(window)
            return motif_decorations(window) == 1 and extents is not None and extents[2] > 0
        info = display.window_info(window.id)
        page_height = self.steps.run("main", "innerHeight")
        return info.shadow[2] > 0 and info.height - page_height == self.title_bar

    def frameless(self, window):
        if not display.WAYLAND:
            return motif_decorations(window) == 0 and frame_extents(window) == (0, 0, 0, 0)
        info = display.window_info(window.id)
        return info.shadow == (0, 0, 0, 0) and info.height == self.steps.run("main", "innerHeight")

    def test_frame_maximize_fullscreen_and_front(self):
        shell = self.start_panel()
        main_window = self.main_window(shell)
        self.assertEqual(self.ctl("main", op="size")["ok"], True)
        self.window_of(shell, lambda w: not w.maximized, "the restored window")

        # The page keeps its size with and without the frame.
        self.assertEqual(self.ctl("main", op="frameless"), {"ok": True, "value": None})
        wait_until(lambda: self.frameless(main_window), 5, "a window without frame")
        self.inner_size("main", (1280, 800), "frameless")
        self.assertEqual(self.ctl("main", op="framed"), {"ok": True, "value": None})
        wait_until(lambda: self.framed(main_window), 5, "the frame back")
        self.inner_size("main", (1280, 800), "framed")

        self.assertEqual(self.ctl("main", op="maximize"), {"ok": True, "value": None})
        self.window_of(shell, lambda w: w.maximized, "the maximized window")
        self.assertEqual(self.ctl("main", op="fullscreen"), {"ok": True, "value": None})
        self.window_of(shell, lambda w: w.fullscreen, "the fullscreen window")
        self.inner_size("main", display.root_size(), "fullscreen")

        # A new window takes the focus; "front" gives it back to the main window.
        self.assertEqual(self.open_window(url=panel("other"), label="private-other")["ok"], True)
        other = self.window_of(shell, lambda w: w.id != main_window.id, "the second window")
        if not display.WAYLAND:
            wait_until(lambda: active_window() == other.id, 5, "the new window active")
        self.assertEqual(self.ctl("main", op="front"), {"ok": True, "value": None})
        if not display.WAYLAND:
            wait_until(lambda: active_window() == main_window.id, 5, "the main window active")

    def test_unknown_op_and_bad_width_touch_nothing(self):
        shell = self.start_panel()
        self.main_window(shell)
        self.assertEqual(self.ctl("main", op="size")["ok"], True)
        before = self.window_of(shell, lambda w: self.fits(w, (1280, 800)), "1280x800")
        unknown = "kavro_window_ctl: unknown op"
        bad_width = ("invalid args `width` for command `kavro_window_ctl`: "
                     "invalid type: boolean `true`, expected f64")
        cases = [
            ({"op": "SIZE"}, unknown),
            ({"op": "minimize"}, unknown),
            ({"op": ""}, unknown),
            ({"op": "close", "width": True}, bad_width),
            ({"op": "maximize", "height": "600"},
             "invalid args `height` for command `kavro_window_ctl`: "
             "invalid type: string \"600\", expected f64"),
            ({}, "invalid args `op` for command `kavro_window_ctl`: "
                 "command kavro_window_ctl missing required key op"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                self.assertEqual(self.steps.invoke("main", "kavro_window_ctl", args),
                                 {"ok": False, "error": error})
        # Still there, the same size, not maximized and its page still answers.
        after = display.window_info(before.id)
        self.assertEqual((after.width, after.height, after.maximized),
                         (before.width, before.height, False))
        self.assertEqual(self.steps.run("main", "[innerWidth, innerHeight]"), [1280, 800])
        self.assertIsNone(shell.returncode)

    def test_close_a_further_window_then_the_main_window_ends_the_shell(self):
        shell = self.start_panel()
        self.assertEqual(self.open_window(url=panel("closing"), label="private-closing")["ok"],
                         True)
        self.steps.wait_for_page("closing")
        self.assertEqual(len(display.windows_of(shell.pid)), 2)
        # The page's own window closes under it: the reply may not reach it.
        self.steps.send("closing", "__kvHarness.invoke('kavro_window_ctl', {op: 'close'})")
        wait_until(lambda: len(display.windows_of(shell.pid)) == 1, 10, "the further window closed")
        self.assertIsNone(shell.returncode)
        self.assertEqual(self.steps.run("main", "location.href"), START_ADDRESS)
        # Closing the last window ends the application with the loop's exit code.
        self.steps.send("main", "__kvHarness.invoke('kavro_window_ctl', {op: 'close'})")
        self.assertEqual(shell.wait_exit(timeout=15), 0)

    # -- kavro_open_window ---------------------------------------------------------

    def test_default_label_window_is_refused_by_the_access_table_and_brought_forward(self):
        shell = self.start_panel()
        main_window = self.window_of(shell, lambda w: True, "the main window")
        self.assertEqual(self.open_window(url=panel("game")), {"ok": True, "value": None})
        snapshot = self.host.wait_for_report(
            lambda r: r["kind"] == "load" and r["href"] == panel("game"), what="the game page")
        self.assertEqual(snapshot["panel_url"], START_ADDRESS)
        self.assertEqual(snapshot["boot_lang_type"], "undefined")
        self.assertEqual((snapshot["inner_width"], snapshot["inner_height"]), (1280, 800))
        game = self.window_of(shell, lambda w: w.id != main_window.id, "the game window")
        self.assertEqual(game.title, DEFAULT_TITLE)
        self.assertFalse(game.maximized)
        for command in ("kavro_app_ready", "kavro_window_ctl", "tts_available"):
            with self.subTest(command=command):
                self.assertEqual(self.steps.invoke("game", command, {"op": "close"}),
                                 {"ok": False, "error": f"Command {command} not allowed by ACL"})

        # The same label again: brought forward, its address not loaded.
        self.assertEqual(self.ctl("main", op="front")["ok"], True)
        if not display.WAYLAND:
            wait_until(lambda: active_window() == main_window.id, 5, "the main window active")
        self.assertEqual(self.open_window(url=panel("game-again"), width=600, title="x"),
                         {"ok": True, "value": None})
        if not display.WAYLAND:
            wait_until(lambda: active_window() == game.id, 5, "the game window brought forward")
        self.assertEqual(self.steps.run("game", "location.href"), panel("game"))
        loads = [r for r in self.host.requests if r.path == "/app/booking-slotra"]
        self.assertEqual([r.query for r in loads], [START_ADDRESS.split("?")[1], "page=game"])
        after = display.window_info(game.id)
        self.assertEqual((after.title, after.width), (DEFAULT_TITLE, 1280))
        self.assertEqual(len(display.windows_of(shell.pid)), 2)

    def test_private_window_may_call_commands_but_is_not_the_own_page(self):
        shell = self.start_panel()
        self.assertEqual(self.open_window(url=panel("priv"), label="private-x", width=640,
                                          height=10, title="Private"), {"ok": True, "value": None})
        self.steps.wait_for_page("priv")
        self.inner_size("priv", (640, 360), "opened with 640 x 10")
        self.window_of(shell, lambda w: w.title == "Private", "the private window")
        self.assertEqual(self.steps.invoke("priv", "kavro_app_ready"),
                         {"ok": False, "error": "ready: not the application's own page"})
        self.assertEqual(self.steps.invoke("priv", "kavro_gate_open"),
                         {"ok": False, "error": "gate: not the application's own page"})
        self.assertEqual(self.steps.invoke("main", "kavro_app_ready"), {"ok": True, "value": None})
        snapshot = self.host.wait_for_report(
            lambda r: r["kind"] == "load" and r["href"] == panel("priv"))
        self.assertEqual((snapshot["panel_url"], snapshot["boot_lang_type"]),
                         (START_ADDRESS, "undefined"))

    def test_label_main_and_refused_addresses_open_nothing(self):
        shell = self.start_panel()
        self.window_of(shell, lambda w: w.maximized, "the main window")
        self.assertEqual(self.open_window(url=panel("not-loaded"), label="main", width=500,
                                          title="Other"), {"ok": True, "value": None})
        cases = [
            ("kavro_open_window", "http://app.kavro.io/app/booking-slotra",
             "kavro_open_window: foreign host refused"),
            ("kavro_open_window", "https://www.kavro.io/app/booking-slotra",
             "kavro_open_window: foreign host refused"),
            ("kavro_open_window", "https://app.kavro.io.evil.example/",
             "kavro_open_window: foreign host refused"),
            ("kavro_open_window", "/app/booking-slotra?page=relative",
             "kavro_open_window: bad address"),
            ("kavro_open_app_window", "http://app.kavro.io/app/booking-slotra",
             "foreign host refused"),
            ("kavro_open_app_window", "https://foreign.example/", "foreign host refused"),
            ("kavro_open_app_window", "not an address", "bad address"),
        ]
        for command, url, error in cases:
            with self.subTest(command=command, url=url):
                self.assertEqual(self.steps.invoke("main", command, {"url": url}),
                                 {"ok": False, "error": error})
        self.assertEqual(self.steps.run("main", "location.href"), START_ADDRESS)
        windows = display.windows_of(shell.pid)
        self.assertEqual([(w.title, w.maximized) for w in windows], [("Booking", True)])
        self.assertEqual([r.target for r in self.host.requests
                          if r.path == "/app/booking-slotra"], [START_ADDRESS[len(WEB_BASE):]])
        self.assertEqual(started_shells(shell.pid), [])

    def test_scheme_and_host_in_capitals_with_a_port_are_opened_in_the_parsers_form(self):
        self.start_panel()
        self.assertEqual(self.open_window(url="HTTPS://APP.Kavro.IO:443/app/booking-slotra?page=caps",
                                          label="private-caps"), {"ok": True, "value": None})
        self.assertEqual(self.steps.wait_for_page("caps"), panel("caps"))

    # -- kavro_open_app_window -----------------------------------------------------

    def test_open_app_window_starts_a_second_shell_on_the_address(self):
        shell = self.start_panel()
        address = panel("second")
        self.assertEqual(self.steps.invoke("main", "kavro_open_app_window",
                                           {"url": "https://APP.kavro.io:443/app/booking-slotra"
                                                   "?page=second"}),
                         {"ok": True, "value": None})
        second = wait_until(lambda: started_shells(shell.pid), 10, "a second shell")
        self.assertEqual(len(second), 1)
        pid, argv = second[0]
        self.addCleanup(stop_pid, pid)
        # Exactly one argument: the parser's form of the address, not the page's text.
        self.assertEqual(argv, [os.path.realpath(shell_executable()), address])
        snapshot = self.host.wait_for_report(
            lambda r: r["kind"] == "load" and r["href"] == address, what="the second shell's page")
        self.assertEqual(snapshot["panel_url"], address)
        self.assertEqual(snapshot["boot_lang_type"], "string")
        window = display.wait_for_window(pid, lambda w: w.maximized, what="its maximized main window")
        self.assertEqual(window.title, "Booking")
        # It runs on its own: its page answers as the application's own page.
        self.assertEqual(self.steps.invoke("second", "kavro_app_ready"), {"ok": True, "value": None})
        self.assertEqual(len(display.windows_of(shell.pid)), 1)



def parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def started_shells(parent):
    """(pid, argv) of the shell executables that process `parent` started, found by their
    executable and parent (other sandboxes' shells run beside these)."""
    executable = os.path.realpath(shell_executable())
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                argv = [a.decode() for a in cmdline.read().split(b"\0")[:-1]]
            exe = os.path.realpath(f"/proc/{entry}/exe")
            started_by = parent_of(int(entry))
        except (OSError, ValueError, IndexError):
            continue
        if exe == executable and argv and started_by == parent:
            found.append((int(entry), argv))
    return found


def stop_pid(pid):
    """Ends a process that the test did not start itself (SIGTERM, then SIGKILL)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


if __name__ == "__main__":
    main()
