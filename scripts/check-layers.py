#!/usr/bin/env python3
"""Checks that no layer includes one above it and that Qt stays in its layers.

Layers, lowest first: platform < shared < core < ui. The plug-ins and the
installer and uninstaller are deliverables of their own, built on platform and
shared only; the installation run (setup/installer/Installation), which the
uninstaller shares, is free of Qt, and the message boxes
(setup/installer/MessageBoxes) are shared by both. Qt belongs to ui/ and the rest of setup/
(the installer's and uninstaller's wizards). A test folder tests/<layer>/ follows its layer's rule and may also use
tests/support, which every test program links and which stays on platform and
shared; the tests of the deliverables may also name what the core defines,
since they drive the real quillon, and the tests of the Qt layers share
tests/ui/support. bench/ may use what the core may, and the tests' helpers.

Within platform, shared and core, the units (the folders below the layer)
include each other without a circle: units that reach back to one another
are reported with the includes that join them. The Qt forms are left out:
each form and the main window that shows it know each other.

Usage: scripts/check-layers.py [FILE...]   (default: every tracked C/C++ file)
Prints one line per offending include and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

BASE = {
    "platform": {"platform"},
    "shared": {"platform", "shared"},
    "core": {"platform", "shared", "core"},
    "ui": {"platform", "shared", "core", "ui"},
}
INSTALLATION = "setup/installer/Installation"
MESSAGE_BOXES = "setup/installer/MessageBoxes"
QT_LAYERS = {"ui", "setup/installer", "setup/uninstaller", MESSAGE_BOXES}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Qt?[A-Z]\w*(/|$)")


def layer_of(path):
    """The layer a file (relative to TOP) belongs to, or None outside them."""
    parts = path.split("/")
    if parts[0] == "tests":
        if len(parts) > 1 and parts[1] == "support":
            return "tests/support"
        if parts[1:3] == ["ui", "support"]:
            return "tests/qt-support"
        inner = layer_of("/".join(parts[1:]))
        return "tests/" + inner if inner else None
    if parts[0] in BASE:
        return parts[0]
    if path.startswith(INSTALLATION + "/"):
        return INSTALLATION
    if path.startswith(MESSAGE_BOXES + "/"):
        return MESSAGE_BOXES
    if parts[0] in ("plugins", "setup") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    if parts[0] == "bench":
        return "bench"
    return None


def allowed(layer):
    """The layers that files of a layer may include."""
    if layer in BASE:
        return BASE[layer]
    if layer == INSTALLATION:
        return {"platform", "shared", INSTALLATION}
    if layer.startswith("setup/"):
        return {"platform", "shared", INSTALLATION, MESSAGE_BOXES, layer}
    if layer.startswith("plugins/"):
        return {"platform", "shared", layer}
    if layer == "tests/support":
        return {"platform", "shared", "tests/support"}
    if layer == "tests/qt-support":
        return {"platform", "shared", "tests/support", "tests/qt-support"}
    if layer == "bench":
        return BASE["core"] | {"tests/support", "tests/core", "tests/shared", "bench"}
    if layer.startswith("tests/"):
        inner = layer[len("tests/"):]
        used = allowed(inner)
        if inner.startswith(("plugins/", "setup/")):
            used = used | {"core"}
        extra = {"tests/support"} | ({"tests/qt-support"} if qt_allowed(layer) else set())
        if inner == INSTALLATION:
            extra.add("tests/setup/installer")  # the installer tests' own helpers
        if inner == "setup/uninstaller":
            # The uninstaller's tests install with the installer's helpers and
            # drive the installed plug-ins through their host interfaces.
            extra |= {"tests/setup/installer", "plugins/eudora", "plugins/outlook"}
        return used | {"tests/" + l for l in used} | extra
    return set()


def qt_allowed(layer):
    return layer == "tests/qt-support" or layer.removeprefix("tests/") in QT_LAYERS


def resolve(including, name):
    """The file (relative to TOP) that a quoted include names, or None."""
    for folder in (os.path.dirname(including), "", "tests"):
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(os.path.join(TOP, candidate)):
            return candidate
    return None


def tracked_files():
    try:
        out = subprocess.run(["git", "-C", TOP, "ls-files", "*.cpp", "*.h", "*.c"],
                             check=True, capture_output=True, text=True).stdout
        return out.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk(TOP):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(root, f), TOP) for f in files
                      if f.endswith((".cpp", ".h", ".c"))]
        return found


def unit_of(path):
    """The unit folder of a file of platform, shared or core, or None."""
    parts = path.split("/")
    if parts[0] in ("platform", "shared", "core") and len(parts) > 2:
        return "/".join(parts[:2])
    return None


def unit_circles(edges):
    """Lines naming each circle among the units (strongly connected parts)."""
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    lines = []
    for part in found:
        lines.append("units in a circle: " + ", ".join(part))
        for (a, b), where in sorted(edges.items()):
            if a in part and b in part:
                lines.append(f"  {where}: {a} includes {b}")
    return lines


def main(argv):
    files = [os.path.relpath(os.path.abspath(f), TOP) for f in argv] or tracked_files()
    problems = []
    edges = {}
    for path in files:
        layer = layer_of(path)
        if layer is None:
            continue
        with open(os.path.join(TOP, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted, name = m.group(1) == '"', m.group(2)
                if not quoted:
                    if QT_HEADER.match(name) and not qt_allowed(layer):
                        problems.append(f"{path}:{number}: Qt header <{name}> outside the Qt layers")
                    continue
                target = resolve(path, name)
                if target is None:
                    continue
                other = layer_of(target)
                here, there = unit_of(path), unit_of(target)
                if here and there and here != there:
                    edges.setdefault((here, there), f"{path}:{number}")
                if other is not None and other not in allowed(layer):
                    problems.append(f"{path}:{number}: {layer} includes {other} ({name})")
    if not argv:
        problems += unit_circles(edges)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
