"""The main window of the unchanged shell against the local web host: its title by the
desktop's language, its maximized state and minimum size, the address it loads and the
page globals as the panel page reads them. Under X11 and Wayland alike (harness.display)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import display, inspector  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import (ENGLISH, MIN_INNER_SIZE, PERSIAN,  # noqa: E402
                             PLACEHOLDER_PAGE, START_ADDRESS, START_TARGET, TITLE_EN,
                             TITLE_FA)


def panel_loaded(report):
    return report["kind"] == "load"


class MainWindowTest(E2ECase):
    def test_default_run_opens_the_panel_maximized_with_its_globals(self):
        shell = self.start_shell(extra_env=ENGLISH)
        request = self.host.wait_for_request(lambda r: r.path == "/app/booking-slotra")
        self.assertEqual((request.host, request.target), ("app.kavro.io", START_TARGET))
        page = self.host.wait_for_report(panel_loaded)
        self.assertEqual(page["href"], START_ADDRESS)
        self.assertEqual(page["panel_url"], START_ADDRESS)
        # No registry on Linux: no boot language, published as "" (never missing or null).
        self.assertEqual((page["boot_lang_type"], page["boot_lang"]), ("string", ""))
        self.assertTrue(page["has_shell"], "the framework's page API is published")

        window = display.wait_for_window(shell.pid, lambda w: w.maximized and w.width > 1280,
                                         what="a maximized window")
        self.assertEqual(window.title, TITLE_EN)
        self.assertEqual(len(display.windows_of(shell.pid)), 1)
        # Maximized, the page is as wide as the window, wider than the restored 1280 x 800.
        screen_width, _ = display.root_size()
        maximized = self.host.wait_for_report(
            lambda r: r["kind"] in ("load", "resize") and r["inner_width"] == window.width,
            what="the page at the maximized width")
        self.assertLessEqual(window.width, screen_width)
        # Under Wayland GTK draws the title bar itself, as part of the window: the minimum
        # that it asks of the compositor is the page's 480 x 360 with the bar.
        title_bar = window.height - maximized["inner_height"]
        self.assertEqual(title_bar > 0, display.WAYLAND)
        self.assertEqual(window.min_size, (MIN_INNER_SIZE[0], MIN_INNER_SIZE[1] + title_bar))
        # The panel page is white; a window not painted yet is black.
        self.wait_for_screen(lambda path: display.close_to(display.mean_colour(
            path, (window.x, window.y + 100, window.width, 200)), (255, 255, 255)),
            "the panel page on the screen")
        print("screenshot:", self.screenshot("panel"))

    def test_persian_desktop_gets_the_persian_title(self):
        shell = self.start_shell(extra_env=PERSIAN)
        window = display.wait_for_window(shell.pid, lambda w: w.title is not None)
        self.assertEqual(window.title, TITLE_FA)
        self.assertEqual(len(window.title.encode("utf-8")), 31)
        page = self.host.wait_for_report(panel_loaded)
        self.assertEqual(page["panel_url"], START_ADDRESS)

    def test_start_address_argument(self):
        # (argument, __KV_PANEL_URL, address the window loads)
        cases = [
            ("https://APP.KAVRO.IO/app/booking-slotra?q=1",
             "https://APP.KAVRO.IO/app/booking-slotra?q=1",
             "https://app.kavro.io/app/booking-slotra?q=1"),
            # Only scheme and host: kept without "/", while the window loads ".../".
            ("https://app.kavro.io", "https://app.kavro.io", "https://app.kavro.io/"),
            # Another port, path and query of the same host: accepted and kept as written.
            ("https://app.kavro.io:443/app/booking-slotra/week?d=2",
             "https://app.kavro.io:443/app/booking-slotra/week?d=2",
             "https://app.kavro.io/app/booking-slotra/week?d=2"),
            # Another host of the domain, or plain http: the built-in start address.
            ("https://www.kavro.io/app/booking-slotra", START_ADDRESS, START_ADDRESS),
            ("http://app.kavro.io/app/booking-slotra", START_ADDRESS, START_ADDRESS),
        ]
        for argument, panel_url, loaded in cases:
            with self.subTest(argument=argument):
                seen = len(self.host.reports)
                shell = self.start_shell(argument, extra_env=ENGLISH)
                page = self.host.wait_for_report(panel_loaded, after=seen, what=argument)
                self.assertEqual(page["href"], loaded)
                self.assertEqual(page["panel_url"], panel_url)
                self.assertEqual(page["host"], "app.kavro.io")
                shell.stop()

    def test_upper_case_scheme_is_kept_but_opens_the_placeholder_page(self):
        # Accepted as a start address, yet only a lower-case "http" start is loaded.
        argument = "HTTPS://app.kavro.io/app/booking-slotra"
        self.start_shell(argument, extra_env={**ENGLISH, **inspector.inspector_env()})
        page = inspector.wait_for_value(
            "location.protocol === 'kavro-asset:' && [location.href, window.__KV_PANEL_URL]")
        self.assertEqual(page, [PLACEHOLDER_PAGE, argument])
        self.assertEqual(self.host.requests, [])


if __name__ == "__main__":
    main()
