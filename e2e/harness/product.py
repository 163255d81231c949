"""What the product is built with (the build's default settings), as the tests expect it.
The sandbox's hosts file and certificate name the same hosts."""

WEB_BASE = "https://app.kavro.io"
START_ADDRESS = WEB_BASE + "/app/booking-slotra?standalone=1&sv=1.0.0.17"
START_TARGET = "/app/booking-slotra?standalone=1&sv=1.0.0.17"  # as the host sees it
TITLE_EN = "Booking"
TITLE_FA = "رزرو و زمان\u200cبندی"
# The webview layer's origin of the embedded pages; the placeholder page is index.html.
PLACEHOLDER_PAGE = "kavro-asset://localhost/index.html"
MIN_INNER_SIZE = (480, 360)
OFFLINE_BACKGROUND = (0x0b, 0x12, 0x20)


def offline_error_line(status):
    return f"کدِ خطا · error {status}"


# The environment of an English or a Persian desktop; nothing else decides the language.
ENGLISH = {"LANG": "en_US.UTF-8", "LC_ALL": None, "LC_MESSAGES": None, "LANGUAGE": None}
PERSIAN = {"LANG": "fa_IR.UTF-8", "LC_ALL": None, "LC_MESSAGES": None, "LANGUAGE": None}
