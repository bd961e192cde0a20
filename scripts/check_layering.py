#!/usr/bin/env python3
"""Fails when code includes or links upward.

Layers, bottom up: port/ (the platform, port/clientsdk included), ipc/,
framework/, then every other top-level folder. A source file may include
headers of its own layer and those below; a CMake target may link targets of
its own layer and those below.

Usage: check_layering.py [ROOT]   (default: the tree holding this script)
Prints one line per offence and exits 1 when there is any.
"""
import os
import re
import sys

LAYERS = {"port": 0, "ipc": 1, "framework": 2}
REST = 3
SKIPPED_DIRS = {".git", "build", "fixtures"}
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp")
HEADER_SUFFIXES = (".h", ".hpp", ".hh")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
TARGET_DEFINITION = re.compile(r"\b(add_library|add_executable|ujo_add_gtest|ujo_add_fuzzer)\s*\(\s*([A-Za-z0-9_.+-]+)")
LINK_CALL = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.S)
HELPER_CALL = re.compile(r"\b(ujo_add_gtest|ujo_add_fuzzer)\s*\(([^)]*)\)", re.S)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
HELPER_KEYWORDS = {"SOURCES", "LIBS", "LABELS", "TIMEOUT", "CORPUS", "PROGRAMS", "INTERNAL", "DEFINITIONS"}


def layer_of(relative_path):
    return LAYERS.get(relative_path.split("/", 1)[0], REST)


def walk(root):
    """Yields every file of the tree (relative path), skipping build trees."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root)


def strip_comments(cmake_text):
    return "\n".join(line.split("#", 1)[0] for line in cmake_text.splitlines())


def include_offences(root, files):
    headers = {}
    for path in files:
        if path.endswith(HEADER_SUFFIXES):
            headers.setdefault(os.path.basename(path), []).append(path)
    offences = []
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        mine = layer_of(path)
        if mine == REST:
            continue
        with open(os.path.join(root, path), errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                if beside in files:
                    candidates = [beside]
                else:
                    candidates = [h for h in headers.get(os.path.basename(name), [])
                                  if h == name or h.endswith("/" + name)]
                if candidates and min(layer_of(c) for c in candidates) > mine:
                    offences.append(f"{path}:{number}: includes {name} ({candidates[0]})")
    return offences


def cmake_words(arguments):
    return [w.strip('"') for w in arguments.split() if w.strip('"')]


def link_offences(root, files):
    cmake_files = [p for p in files if os.path.basename(p) == "CMakeLists.txt" or p.endswith(".cmake")]
    texts = {}
    owner = {}
    for path in cmake_files:
        with open(os.path.join(root, path), errors="replace") as f:
            texts[path] = strip_comments(f.read())
        for match in TARGET_DEFINITION.finditer(texts[path]):
            owner.setdefault(match.group(2), path)
    offences = []

    def check(path, target, linked):
        if target not in owner:
            return
        mine = layer_of(owner[target])
        for name in linked:
            if name in owner and layer_of(owner[name]) > mine:
                offences.append(f"{path}: {target} links {name} ({os.path.dirname(owner[name])})")

    for path, text in texts.items():
        for match in LINK_CALL.finditer(text):
            words = cmake_words(match.group(1))
            if words:
                check(path, words[0], [w for w in words[1:] if w not in LINK_KEYWORDS])
        for match in HELPER_CALL.finditer(text):
            words = cmake_words(match.group(2))
            if not words:
                continue
            linked, section = [], None
            for word in words[1:]:
                if word in HELPER_KEYWORDS:
                    section = word
                elif section == "LIBS":
                    linked.append(word)
            check(path, words[0], linked)
    return offences


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    files = set(walk(root))
    offences = include_offences(root, files) + link_offences(root, files)
    for offence in offences:
        print(offence)
    if offences:
        print(f"layering: {len(offences)} upward include(s) or link(s); layers bottom up: port, ipc, framework, the rest")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
