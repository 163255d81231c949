"""The display server that an e2e test runs under, from KAVRO_E2E_DISPLAY (sandbox.sh
starts it): "x11", Xvfb with openbox (the default), or "wayland", Weston's headless back
end. x11.py and wayland.py give the same functions; tests call them through here."""

import os

from . import wayland, x11

NAME = os.environ.get("KAVRO_E2E_DISPLAY", "x11")
WAYLAND = NAME == "wayland"
_server = wayland if WAYLAND else x11

wait_for_window = _server.wait_for_window
windows_of = _server.windows_of
window_info = _server.window_info
root_size = _server.root_size
screenshot = _server.screenshot
screenshot_to = _server.screenshot_to
artifacts_dir = x11.artifacts_dir
mean_colour = x11.mean_colour
close_to = x11.close_to


def start(session_dir):
    """Whatever the display server's window records need before the programs start;
    gives a function that undoes it."""
    return wayland.start_protocol_log(session_dir) if WAYLAND else (lambda: None)
