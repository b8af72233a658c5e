#!/usr/bin/env python3
"""Checks that the README's unit index matches the tree.

Every folder of the layers that holds code must be a row of the index in the
README's "### Units" section, or lie below one (the tools' picture folders
below ui/tools); the loose files at the top of a layer (program entry points,
the add-in library's entry) need no row. Every folder the index names must
exist.

Usage: scripts/check-units.py
Prints one line per mismatch and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYERS = ("platform", "shared", "core", "ui", "plugins", "setup")
LAYER_TOPS = {"ui", "plugins/outlook", "setup/installer", "setup/uninstaller"}
CODE = re.compile(r"\.(cpp|h|c)$")


def index_rows(readme):
    """The folders the unit index names, in its first column."""
    section = readme.split("\n### Units\n", 1)[1].split("\n### ", 1)[0]
    rows = []
    for line in section.splitlines():
        if line.startswith("| `"):
            rows += re.findall(r"`([^`]+)`", line.split("|")[1])
    return rows


def code_folders():
    files = subprocess.run(["git", "ls-files"], cwd=TOP, capture_output=True, text=True,
                           check=True).stdout.split()
    return {os.path.dirname(f) for f in files
            if CODE.search(f) and f.split("/")[0] in LAYERS}


def main():
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        rows = index_rows(f.read())
    folders = code_folders()
    problems = []
    for row in rows:
        if not os.path.isdir(os.path.join(TOP, row)):
            problems.append(f"README unit index: {row} is not a folder of the tree")
    for folder in sorted(folders - LAYER_TOPS):
        parts = folder.split("/")
        covered = any("/".join(parts[:n]) in rows for n in range(len(parts), 1, -1))
        if not covered:
            problems.append(f"README unit index: no row for {folder}")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
