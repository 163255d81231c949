#!/usr/bin/env python3
"""tsan_check.py on reports of the shapes TSan writes: which it accepts and which it fails."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "tsan_check.py")
SUPPRESSIONS = os.path.join(HERE, "tsan-foreign.txt")


def race(first, second, extra=""):
    return f"""==================
WARNING: ThreadSanitizer: data race (pid=7)
  Write of size 8 at 0x7b0800012440 by thread T3:
{first}
  Previous read of size 8 at 0x7b0800012440 by thread T2:
{second}
{extra}
SUMMARY: ThreadSanitizer: data race (x)
==================
"""


INTERCEPTOR = "    #0 free ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)"
GLIB = "    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)"
STRDUP = "    #1 __GI___strdup string/strdup.c:42 (libc.so.6+0x9e9a9)\n    #2 FcValueSave <null> (libfontconfig.so.1+0x22cd7)"
OURS = "    #1 kavro::check_signed_out_elsewhere() /src/signin/watcher.cpp:20 (kavro_signin_watcher_test+0x1234)"
LOST = "    [failed to restore the stack]"


def created(thread, frame):
    return f"""  Thread {thread} 'pool' (tid=1, running) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
{frame}
"""


class TsanCheckTest(unittest.TestCase):
    def check(self, *reports):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i, text in enumerate(reports):
                path = os.path.join(folder, f"report.{i}")
                with open(path, "w") as file:
                    file.write(text)
                paths.append(path)
            done = subprocess.run([sys.executable, CHECK, SUPPRESSIONS, *paths], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_both_accesses_in_listed_libraries_are_accepted(self):
        code, out = self.check(race(INTERCEPTOR + "\n" + GLIB, INTERCEPTOR + "\n" + STRDUP))
        self.assertEqual(code, 0, out)
        self.assertIn("1 report(s) within libfontconfig.so.1 and libglib-2.0.so.0 accepted", out)

    def test_a_project_frame_on_either_side_fails(self):
        for first, second in ((OURS, GLIB), (GLIB, OURS), (INTERCEPTOR + "\n" + OURS, GLIB)):
            code, out = self.check(race(first, second))
            self.assertEqual(code, 1, out)
            self.assertIn("watcher.cpp:20", out)

    def test_a_lost_stack_counts_as_the_code_that_made_its_thread(self):
        foreign = created("T2", "    #1 <null> <null> (libjavascriptcoregtk-4.1.so.0+0x193dc14)")
        ours = created("T2", "    #1 kavro::start() /src/x.cpp:3 (kavro_test+0x10)")
        self.assertEqual(self.check(race(GLIB, LOST, foreign))[0], 0)
        self.assertEqual(self.check(race(GLIB, LOST, ours))[0], 1)
        self.assertEqual(self.check(race(GLIB, LOST))[0], 1)

    def test_a_report_without_accesses_fails(self):
        leak = """WARNING: ThreadSanitizer: thread leak (pid=7)
  Thread T1 (tid=8, finished) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 kavro::start() /src/x.cpp:3 (kavro_test+0x10)

SUMMARY: ThreadSanitizer: thread leak (x)
"""
        self.assertEqual(self.check(leak)[0], 1)


if __name__ == "__main__":
    unittest.main()
