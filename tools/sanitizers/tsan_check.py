#!/usr/bin/env python3
"""Fails on every ThreadSanitizer report that a project frame takes part in.

Reads the report files that TSan wrote (TSAN_OPTIONS log_path) and accepts a report only
when the top frame of each of its accesses (below TSan's own interceptors and the C library: both sides of a
race, each lock of a lock-order report) lies in a library listed in the suppression file,
one library a line with its reason. Every other report is printed and fails the run.

Usage: tsan_check.py SUPPRESSIONS REPORT-FILE...
"""
import re
import sys

SECTION = re.compile(r"^  (\S.*):$")
# The stacks of the accesses themselves; the stacks of threads' and mutexes' creation and
# of heap blocks say where something was made, not who touched it.
ACCESS = re.compile(r"(?:read|write) of size|acquired here|unlock of|destroy of|lock of", re.I)
BY_THREAD = re.compile(r" by thread (T\d+)")
CREATED = re.compile(r"^  Thread (T\d+) .* created by ")
# TSan's interceptors, and the C library's functions that allocate or copy for a caller
# (strdup): the frame that counts is the one that called them.
PASS_THROUGH = ("libtsan.so", "libc.so")
FRAME = re.compile(r"^    #\d+ .*\(([^()]+?)\+0x[0-9a-f]+\)$")


def read_suppressions(path):
    libraries = {}
    with open(path) as file:
        for line in file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            library, _, reason = line.partition(" ")
            if not reason.strip():
                sys.exit(f"{path}: {library} is listed without a reason")
            libraries[library] = reason.strip()
    return libraries


def reports(text):
    """Each report's lines, from its WARNING line to its SUMMARY line."""
    current = None
    for line in text.splitlines():
        if line.startswith("WARNING: ThreadSanitizer:"):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("SUMMARY: ThreadSanitizer"):
                yield current
                current = None
    if current:
        yield current


def first_module(lines):
    """The module of the first frame that is not a pass-through one, or None."""
    for line in lines:
        frame = FRAME.match(line)
        if frame and not frame.group(1).startswith(PASS_THROUGH):
            return frame.group(1)
        if not frame and line.startswith("    #"):
            return "<no module>"
    return None


def sections(report):
    """(header, stack lines) for each part of a report."""
    header, lines = None, []
    for line in report:
        section = SECTION.match(line)
        if section:
            if header is not None:
                yield header, lines
            header, lines = section.group(1), []
        elif header is not None:
            lines.append(line)
    if header is not None:
        yield header, lines


def access_top_frames(report):
    """The module of the top frame of each access stack, TSan's interceptors skipped. An
    access whose stack TSan no longer has counts as the code of the library that created
    its thread (a thread that the main thread or the project made counts as the project)."""
    parts = list(sections(report))
    creators = {}
    for header, lines in parts:
        created = CREATED.match("  " + header)
        if created:
            creators[created.group(1)] = first_module(lines) or "<no module>"
    modules = []
    for header, lines in parts:
        if not ACCESS.search(header):
            continue
        module = first_module(lines)
        if module is None and any("failed to restore the stack" in line for line in lines):
            thread = BY_THREAD.search(header)
            module = creators.get(thread.group(1)) if thread else None
        modules.append(module or "<no stack>")
    return modules


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    libraries = read_suppressions(sys.argv[1])
    failed = 0
    accepted = {}
    for path in sys.argv[2:]:
        with open(path, errors="replace") as file:
            text = file.read()
        for report in reports(text):
            modules = access_top_frames(report)
            if modules and all(module in libraries for module in modules):
                key = " and ".join(sorted(set(modules)))
                accepted[key] = accepted.get(key, 0) + 1
                continue
            failed += 1
            print(f"{path}:\n" + "\n".join(report) + "\n")
    for key, count in sorted(accepted.items()):
        print(f"tsan: {count} report(s) within {key} accepted")
    if failed:
        print(f"tsan: {failed} report(s) with a frame outside the listed libraries")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
