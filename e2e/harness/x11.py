"""What the X server and the window manager (openbox) say about windows, through xprop
and xwininfo, and screenshots of the screen through ImageMagick's import."""

import os
import re
from dataclasses import dataclass

from .driver import run
from .wait import wait_until


@dataclass
class WindowInfo:
    id: str  # e.g. "0x200007"
    pid: int | None
    title: str | None  # _NET_WM_NAME (UTF-8)
    wm_class: list
    states: set  # _NET_WM_STATE atoms without the prefix: {"MAXIMIZED_VERT", ...}
    min_size: tuple | None  # from WM_NORMAL_HINTS
    width: int
    height: int
    x: int
    y: int
    mapped: bool

    @property
    def maximized(self):
        return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.states

    @property
    def fullscreen(self):
        return "FULLSCREEN" in self.states


def _xprop(*args):
    # Under a UTF-8 locale xprop prints UTF8_STRING values as they are, not as "?".
    code, out, _ = run(["env", "LC_ALL=C.UTF-8", "xprop", *args])
    return out if code == 0 else ""


def client_windows():
    """Top-level windows the window manager manages, oldest first."""
    out = _xprop("-root", "_NET_CLIENT_LIST")
    return re.findall(r"0x[0-9a-f]+", out.split("#", 1)[1]) if "#" in out else []


def _string_property(out, name):
    match = re.search(rf"^{name}\([^)]*\) = (.*)$", out, re.M)
    if not match:
        return None
    value = match.group(1)
    if value.startswith('"') and value.endswith('"'):
        # A quoted string, with backslash escapes only before " and \.
        return re.sub(r'\\(.)', r"\1", value[1:-1])
    return value


def window_info(window_id):
    out = _xprop("-id", window_id, "-notype", "_NET_WM_PID", "_NET_WM_STATE", "WM_CLASS",
                 "WM_NORMAL_HINTS")
    named = _xprop("-id", window_id, "_NET_WM_NAME")
    pid = re.search(r"_NET_WM_PID = (\d+)", out)
    state = re.search(r"_NET_WM_STATE = (.*)", out)
    wm_class = re.search(r"WM_CLASS = (.*)", out)
    min_size = re.search(r"minimum size: (\d+) by (\d+)", out)
    _, geometry, _ = run(["xwininfo", "-id", window_id])

    def number(label):
        match = re.search(rf"{label}:\s+(-?\d+)", geometry)
        return int(match.group(1)) if match else 0

    return WindowInfo(
        id=window_id,
        pid=int(pid.group(1)) if pid else None,
        title=_string_property(named, "_NET_WM_NAME"),
        wm_class=re.findall(r'"([^"]*)"', wm_class.group(1)) if wm_class else [],
        states={s.strip().removeprefix("_NET_WM_STATE_") for s in state.group(1).split(",")}
        if state else set(),
        min_size=(int(min_size.group(1)), int(min_size.group(2))) if min_size else None,
        width=number("Width"), height=number("Height"),
        x=number("Absolute upper-left X"), y=number("Absolute upper-left Y"),
        mapped="IsViewable" in geometry,
    )


def windows_of(pid):
    infos = [window_info(w) for w in client_windows()]
    return [info for info in infos if info.pid == pid]


def wait_for_window(pid, predicate=lambda w: True, timeout=20, what="a window"):
    """The first managed window of process pid that satisfies predicate."""
    last = []

    def find():
        last[:] = windows_of(pid)
        return next((w for w in last if predicate(w)), None)

    return wait_until(find, timeout, lambda: f"{what} of process {pid}; windows: {last}")


def root_size():
    _, out, _ = run(["xwininfo", "-root"])
    return (int(re.search(r"Width: (\d+)", out).group(1)),
            int(re.search(r"Height: (\d+)", out).group(1)))


# -- screenshots ---------------------------------------------------------------------

def artifacts_dir():
    path = os.environ.get("KAVRO_E2E_ARTIFACTS") or os.path.join(os.getcwd(), "e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def screenshot(name, window=None):
    """Saves the screen (or one window's area) as artifacts_dir()/name.png; gives the path."""
    return screenshot_to(os.path.join(artifacts_dir(), f"{name}.png"), window)


def screenshot_to(path, window=None):
    argv = ["import", "-window", "root"]
    if window is not None:
        argv += ["-crop", f"{window.width}x{window.height}+{window.x}+{window.y}", "+repage"]
    code, _, err = run(argv + [path])
    if code != 0:
        raise AssertionError(f"screenshot failed: {err}")
    return path


def mean_colour(image_path, box=None):
    """The mean (r, g, b) of an image, or of box (x, y, width, height) in it, 0-255."""
    argv = ["convert", image_path]
    if box is not None:
        x, y, width, height = box
        argv += ["-crop", f"{width}x{height}+{x}+{y}", "+repage"]
    code, out, err = run(argv + ["-scale", "1x1!", "-depth", "8", "txt:-"])
    match = re.search(r"\((\d+),(\d+),(\d+)", out)
    if code != 0 or not match:
        raise AssertionError(f"cannot read colours of {image_path}: {err or out}")
    return tuple(int(match.group(i)) for i in (1, 2, 3))


def close_to(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))
