"""The offline page of the unchanged shell: shown for a refused connection (status 12) and
an unknown name (13), rebuilt with the current status on each retry, and its retry every
10 seconds reaching the panel once the host answers, with the start address carried
whole. The page is read through WebKit's remote inspector; the host sees the retries."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import display, inspector  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import (ENGLISH, OFFLINE_BACKGROUND, START_ADDRESS,  # noqa: E402
                             START_TARGET, TITLE_EN, offline_error_line)
from harness.steps import PageSteps  # noqa: E402
from harness.webhost import PANEL_PATH  # noqa: E402

SANDBOX_NAMES_WITHOUT_WEB_HOST = ["www.kavro.io", "kavro.io", "foreign.example"]
RETRY_TIMEOUT = 25  # one retry every 10 s, with room to spare

# What the offline page holds, read in the page; null while another document is shown.
OFFLINE_PAGE = """(function () {
  var small = document.querySelector('main small');
  if (!small || typeof U === 'undefined') return null;
  return {title: document.title, heading: document.querySelector('h1').textContent,
          error: small.textContent, retry_to: U, lang: document.documentElement.lang,
          dir: document.documentElement.dir, scripts: document.scripts.length,
          retry_button: typeof document.getElementById('r').onclick,
          background: getComputedStyle(document.body).backgroundColor};
})()"""


class OfflinePageTest(E2ECase):
    start_host = False

    def start_offline_shell(self, *args):
        return self.start_shell(*args, extra_env={**ENGLISH, **inspector.inspector_env()})

    def wait_for_offline_page(self, status):
        return inspector.wait_for_value(
            OFFLINE_PAGE, lambda page: page and page["error"] == offline_error_line(status),
            timeout=RETRY_TIMEOUT)

    def test_refused_connection_shows_the_page_and_a_retry_reaches_the_panel(self):
        shell = self.start_offline_shell()
        page = self.wait_for_offline_page(12)
        self.assertEqual(page, {
            "title": TITLE_EN, "heading": TITLE_EN, "error": offline_error_line(12),
            "retry_to": START_ADDRESS, "lang": "fa", "dir": "rtl", "scripts": 1,
            "retry_button": "function", "background": "rgb(11, 18, 32)"})
        # Shown from a string, the page has no address the access table admits.
        # The call starts again in each document: the next retry may replace the page
        # between two probes.
        self.assertEqual(inspector.wait_for_value(
            "window.__kvProbe !== undefined ? window.__kvProbe : (window.__kvProbe = null,"
            " window.__KAVRO_SHELL__.core.invoke('kavro_app_ready', {}).then("
            "function () { __kvProbe = 'answered'; }, function (e) { __kvProbe = String(e); }),"
            " null)"), "Command kavro_app_ready not allowed by ACL")
        window = display.wait_for_window(shell.pid, lambda w: w.maximized)
        self.assertEqual(window.title, TITLE_EN)
        self.wait_for_screen(lambda path: display.close_to(display.mean_colour(
            path, (window.x, window.y + 100, window.width, window.height - 200)),
            OFFLINE_BACKGROUND), "the dark offline page on the screen")
        print("screenshot:", self.screenshot("offline"))

        self.host.start()
        retry = self.host.wait_for_request(lambda r: r.path == "/app/booking-slotra",
                                           timeout=RETRY_TIMEOUT, what="the retry")
        self.assertEqual((retry.host, retry.target), ("app.kavro.io", START_TARGET))
        panel = self.host.wait_for_report(lambda r: r["kind"] == "load")
        self.assertEqual((panel["href"], panel["panel_url"]), (START_ADDRESS, START_ADDRESS))

    def test_unknown_name_shows_13_and_the_next_retry_shows_the_current_status(self):
        self.set_hosts(SANDBOX_NAMES_WITHOUT_WEB_HOST)
        self.start_offline_shell()
        self.wait_for_offline_page(13)
        # The name resolves again but nothing listens: the next retry's page says 12.
        self.set_hosts(["app.kavro.io", *SANDBOX_NAMES_WITHOUT_WEB_HOST])
        page = self.wait_for_offline_page(12)
        self.assertEqual(page["retry_to"], START_ADDRESS)

    def test_start_address_with_quote_backslash_less_than_and_line_break_is_carried_whole(self):
        address = 'https://app.kavro.io/app/booking-slotra?q="\\</script><b>\nx&sv=1'
        # The browser's reading of it (the WHATWG URL Standard, as Node's URL gives it).
        target = "/app/booking-slotra?q=%22\\%3C/script%3E%3Cb%3Ex&sv=1"
        self.start_offline_shell(address)
        page = self.wait_for_offline_page(12)
        self.assertEqual(page["retry_to"], address)
        self.assertEqual((page["scripts"], page["retry_button"]), (1, "function"))

        self.host.start()
        retry = self.host.wait_for_request(lambda r: r.path == "/app/booking-slotra",
                                           timeout=RETRY_TIMEOUT, what="the retry")
        self.assertEqual(retry.target, target)
        panel = self.host.wait_for_report(lambda r: r["kind"] == "load")
        self.assertEqual(panel["panel_url"], address)

    def test_a_load_cut_short_by_the_next_one_shows_no_offline_page(self):
        # The first load ends as cancelled (status 14) when the page starts another one:
        # no failure to show, and showing the offline page would cut the second one too.
        steps = PageSteps(self.host)

        def slow(request):
            if "page=first" in request.query:
                time.sleep(5)
            return None

        self.host.route(PANEL_PATH, slow, prefix=True)
        self.host.start()
        self.start_offline_shell()
        steps.wait_for_page("main", timeout=30)
        first, second = f"{START_ADDRESS}&page=first", f"{START_ADDRESS}&page=second"
        steps.send("main", f"location.href = {first!r}; "
                           f"setTimeout(function () {{ location.href = {second!r}; }}, 1000); 0")
        self.assertEqual(steps.wait_for_page("second", timeout=30), second)
        self.host.wait_for_request(lambda r: "page=first" in r.query, what="the first load")
        self.assertEqual(inspector.evaluate("document.title"), "Booking panel")


if __name__ == "__main__":
    main()
