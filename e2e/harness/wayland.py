"""What Weston (headless, with its desktop shell) and GTK say about windows under Wayland,
where there is no xprop: the compositor's scene graph gives each top-level window's
process, title, place and layer; the protocol log gives what GTK asked for it (its
minimum size and its window geometry, the window without the shadows that GTK draws
around it). Screenshots come from weston-screenshooter. The same functions as x11.py."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass, field

from .driver import run
from .wait import wait_until
from .x11 import artifacts_dir



@dataclass
class WindowInfo:
    id: str  # "PID:SURFACE", the compositor's surface of the process
    pid: int | None
    title: str | None
    states: set  # as x11.WindowInfo: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} or {"FULLSCREEN"}
    min_size: tuple | None  # what GTK asked for: the window geometry, header bar included
    width: int  # window geometry (the header bar that GTK draws is part of it)
    height: int
    x: int
    y: int
    mapped: bool = True
    shadow: tuple = field(default=(0, 0, 0, 0))  # (left, right, top, bottom) around the geometry

    @property
    def maximized(self):
        return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.states

    @property
    def fullscreen(self):
        return "FULLSCREEN" in self.states


# -- the protocol log -------------------------------------------------------------------

_REQUEST = re.compile(r"\]\[proto\] client (0x[0-9a-f]+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$")


class ProtocolLog:
    """Follows `weston-debug proto` as it writes: per client and surface, the last title,
    minimum size and window geometry that the client asked for."""

    def __init__(self, path):
        self.path = path
        self._offset = 0
        self._partial = b""
        self._lock = threading.Lock()
        self._xdg_surface = {}  # (client, xdg_surface id) -> wl_surface id
        self._toplevel = {}     # (client, xdg_toplevel id) -> xdg_surface id
        # (client, wl_surface id) -> {"title", "min_size", "geometry", "seen"}
        self.surfaces = {}
        self._lines = 0

    def _surface(self, client, xdg_surface):
        wl_surface = self._xdg_surface.get((client, xdg_surface))
        if wl_surface is None:
            return None
        surface = self.surfaces.setdefault((client, wl_surface), {})
        surface["seen"] = self._lines
        return surface

    def _line(self, line):
        self._lines += 1
        match = _REQUEST.search(line)
        if not match:
            return
        client, interface, object_id, request, args = match.groups()
        object_id = int(object_id)
        if interface == "xdg_wm_base" and request == "get_xdg_surface":
            ids = re.findall(r"@(\d+)", args)
            self._xdg_surface[(client, int(ids[0]))] = int(ids[1])
        elif interface == "xdg_surface" and request == "get_toplevel":
            self._toplevel[(client, int(re.search(r"@(\d+)", args).group(1)))] = object_id
        elif interface == "xdg_surface" and request == "set_window_geometry":
            surface = self._surface(client, object_id)
            if surface is not None:
                surface["geometry"] = tuple(int(n) for n in args.split(","))
        elif interface == "xdg_toplevel" and request in ("set_title", "set_min_size"):
            surface = self._surface(client, self._toplevel.get((client, object_id)))
            if surface is None:
                return
            if request == "set_title":
                surface["title"] = re.sub(r'\\(.)', r"\1", args[1:-1]) if args != "nil" else None
            else:
                surface["min_size"] = tuple(int(n) for n in args.split(","))

    def refresh(self):
        with self._lock:
            try:
                with open(self.path, "rb") as log:
                    log.seek(self._offset)
                    data = log.read()
            except FileNotFoundError:
                return
            self._offset += len(data)
            lines = (self._partial + data).split(b"\n")
            self._partial = lines.pop()
            for raw in lines:
                self._line(raw.decode("utf-8", "replace"))

    def find(self, title, wl_surface):
        """What GTK asked for the surface of that title and id. Clients are not told apart
        by process here: of several, the one that asked last (a process that has ended
        asks nothing more)."""
        self.refresh()
        found = [asked for (_, surface_id), asked in self.surfaces.items()
                 if surface_id == wl_surface and asked.get("title") == title]
        return max(found, key=lambda asked: asked["seen"], default={})


_log = None


def start_protocol_log(session_dir):
    """Starts following the compositor's protocol log; gives a function that stops it.
    Clients that connect before this are not seen."""
    global _log
    path = os.path.join(session_dir, f"proto-{os.getpid()}.log")
    follower = subprocess.Popen(["weston-debug", "-o", path, "proto"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def subscribed():
        # Once another client's requests show in it.
        run(["weston-debug", "-l"])
        return os.path.exists(path) and os.path.getsize(path) > 0

    wait_until(subscribed, 10, "the compositor's protocol log")
    _log = ProtocolLog(path)

    def stop():
        global _log
        follower.terminate()
        follower.wait(5)
        _log = None
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass

    return stop


# -- the scene graph -------------------------------------------------------------------

_VIEW = re.compile(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), "
                   r"top-level window '(.*)' of .*, 0x[0-9a-f]+\):$")
# The desktop shell puts a black surface behind each fullscreen window, for as long as it is.
_BACKDROP = re.compile(r"View \d+ \(role \(null\), PID 0, surface ID 0, black background surface "
                       r"for top-level window '(.*)' of .*, 0x[0-9a-f]+\):$")
_BOX = re.compile(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


def _scene():
    code, out, err = run(["weston-debug", "scene-graph"])
    if code != 0:
        raise AssertionError(f"weston-debug scene-graph failed: {err}")
    return out.splitlines()


def output_size():
    lines = _scene()
    for at, line in enumerate(lines):
        if line.startswith("Output 0"):
            x0, y0, x1, y1 = (int(n) for n in _BOX.search(lines[at + 1]).groups())
            return (x1 - x0, y1 - y0)
    raise AssertionError("the compositor has no output")


def root_size():
    return output_size()


def _views():
    """(pid, surface id, title, backdrop, (x0, y0, x1, y1)) of each top-level view, and the
    output's box. backdrop: a fullscreen backdrop of that title is in the same layer."""
    lines, views, screen = _scene(), [], None
    layer, backdrops = [], set()
    for at, line in enumerate(lines + ["Layer end"]):
        text = line.strip()
        if text.startswith("Output 0") and screen is None:
            screen = tuple(int(n) for n in _BOX.search(lines[at + 1]).groups())
        if text.startswith("Layer "):
            views += [(*view, view[2] in backdrops) for view in layer]
            layer, backdrops = [], set()
        backdrop = _BACKDROP.match(text)
        if backdrop:
            backdrops.add(backdrop.group(1))
        view = _VIEW.match(text)
        if view:
            box = tuple(int(n) for n in _BOX.search(lines[at + 1]).groups())
            layer.append((int(view.group(1)), int(view.group(2)), view.group(3), box))
    return [(pid, surface, title, backdrop, box) for pid, surface, title, box, backdrop in views], screen


def _info(pid, surface, title, backdrop, box, screen):
    asked = _log.find(title, surface) if _log else {}
    gx, gy, gw, gh = asked.get("geometry") or (0, 0, box[2] - box[0], box[3] - box[1])
    x, y = box[0] + gx, box[1] + gy
    shadow = (gx, box[2] - box[0] - gx - gw, gy, box[3] - box[1] - gy - gh)
    states = set()
    if (x, y, x + gw, y + gh) == screen:  # the whole work area: there is no panel
        states = {"FULLSCREEN"} if backdrop else {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}
    return WindowInfo(id=f"{pid}:{surface}", pid=pid, title=title, states=states,
                      min_size=asked.get("min_size"), width=gw, height=gh, x=x, y=y,
                      shadow=shadow)


def windows_of(pid):
    views, screen = _views()
    return [_info(*view, screen) for view in views if view[0] == pid]


def window_info(window_id):
    views, screen = _views()
    for view in views:
        if f"{view[0]}:{view[1]}" == window_id:
            return _info(*view, screen)
    raise AssertionError(f"no window {window_id}")


def wait_for_window(pid, predicate=lambda w: True, timeout=20, what="a window"):
    last = []

    def find():
        last[:] = windows_of(pid)
        return next((w for w in last if predicate(w)), None)

    return wait_until(find, timeout, lambda: f"{what} of process {pid}; windows: {last}")


# -- screenshots ---------------------------------------------------------------------

def screenshot(name, window=None):
    return screenshot_to(os.path.join(artifacts_dir(), f"{name}.png"), window)


def screenshot_to(path, window=None):
    # The screenshooter names its file by the time: one folder per shot.
    with tempfile.TemporaryDirectory(dir=os.environ.get("KAVRO_SESSION_DIR")) as folder:
        code, _, err = run(["weston-screenshooter"], cwd=folder)
        shots = [name for name in os.listdir(folder) if name.endswith(".png")]
        if code != 0 or len(shots) != 1:
            raise AssertionError(f"screenshot failed: {err}")
        shot = os.path.join(folder, shots[0])
        if window is None:
            shutil.move(shot, path)
        else:
            code, _, err = run(["convert", shot, "-crop",
                                f"{window.width}x{window.height}+{window.x}+{window.y}",
                                "+repage", path])
            if code != 0:
                raise AssertionError(f"cropping the screenshot failed: {err}")
    return path
