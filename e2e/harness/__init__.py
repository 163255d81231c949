"""End-to-end harness: a local web host answering as the product's hosts, a driver for
the product executable, X11 observation and screenshots. Runs inside e2e/sandbox.sh."""
