#!/usr/bin/env python3
"""Checks that every module includes only its own headers and those of the modules its
CMakeLists.txt names (target_link_libraries, or a target's include folders it takes), and
that the modules' uses form no loop. Tests are left out: a test program names its own.

A module is a folder with a CMakeLists.txt that makes one library; its public headers are
include/<name>/... . Run from anywhere: python3 tools/check-includes.py
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tracked_files():
    out = subprocess.check_output(["git", "-C", ROOT, "ls-files"], text=True)
    return out.split()


def cmake_calls(text, command):
    """The argument texts of every call of `command` (comments removed)."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in re.finditer(r"\b%s\s*\(" % command, text):
        depth, i = 1, match.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[match.end():i - 1]


def main():
    files = tracked_files()
    modules = {}  # folder -> {target, names, uses}
    aliases = {}
    for path in files:
        if os.path.basename(path) != "CMakeLists.txt":
            continue
        folder = os.path.dirname(path)
        text = open(os.path.join(ROOT, path), encoding="utf-8").read()
        target = None
        for args in cmake_calls(text, "add_library"):
            words = args.split()
            if len(words) >= 3 and words[1] == "ALIAS":
                aliases[words[0]] = words[2]
            elif target is None and words and "test" not in words[0]:
                target = words[0]
        if target is None:
            continue
        uses = set()
        for command in ("target_link_libraries", "target_include_directories"):
            for args in cmake_calls(text, command):
                words = args.split()
                if words and words[0] == target:
                    uses.update(re.findall(r"\bkavro_[a-z_]+", " ".join(words[1:])))
        include_dir = os.path.join(ROOT, folder, "include")
        names = set(os.listdir(include_dir)) if os.path.isdir(include_dir) else set()
        modules[folder] = {"target": target, "names": names, "uses": uses}

    by_target = {m["target"]: folder for folder, m in modules.items()}

    def owner_of(header):
        """The module whose include folder holds `header` ("name/file.h")."""
        for folder, m in modules.items():
            if os.path.isfile(os.path.join(ROOT, folder, "include", header)):
                return m["target"]
        # The build's own generated header.
        return "kavro_app" if header == "app/settings.h" else None

    def module_of(path):
        best = None
        for folder in modules:
            prefix = folder + "/" if folder else ""
            if path.startswith(prefix) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    faults = []
    for path in files:
        if not path.endswith((".cpp", ".h")) or path.endswith("_test.cpp"):
            continue
        folder = module_of(path)
        if folder is None:
            continue
        module = modules[folder]
        if module["target"] == "kavro_testing":
            continue
        allowed = {module["target"]} | {aliases.get(u, u) for u in module["uses"]}
        for number, line in enumerate(open(os.path.join(ROOT, path), encoding="utf-8"), 1):
            match = re.match(r'\s*#\s*include\s+"([^"]+/[^"]+)"', line)
            if not match:
                continue
            owner = owner_of(match.group(1))
            if owner is None:
                faults.append(f"{path}:{number}: includes \"{match.group(1)}\", which no module offers")
            elif owner not in allowed:
                faults.append(f"{path}:{number}: includes a header of {owner}, which {module['target']} does not name")

    # No loop between the modules' declared uses.
    graph = {m["target"]: {aliases.get(u, u) for u in m["uses"] if aliases.get(u, u) in by_target}
             for m in modules.values()}
    state = {}

    def visit(target, trail):
        state[target] = "open"
        for used in sorted(graph.get(target, ())):
            if state.get(used) == "open":
                faults.append("loop: " + " -> ".join(trail[trail.index(used):] + [used]))
            elif used not in state:
                visit(used, trail + [used])
        state[target] = "done"

    for target in sorted(graph):
        if target not in state:
            visit(target, [target])

    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    print(f"check-includes: {len(modules)} modules, each includes only what it names; no loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
