#!/usr/bin/python3
"""Each program's run is written once, in the core (core/runs_over.h): every program's main only
turns its arguments into options, calls its run over the files (file_world) and prints what it
gave, and the page's binding only marshals bytes and options to the same runs. Neither includes
a header of the core's work beside runs.h, so neither can do a part of a run on its own.

Usage: one_run.py SOURCE_DIR"""

import os
import re
import sys

SOURCE = os.path.abspath(sys.argv[1])
MAINS = ["imgstow/imgstow.cpp", "imgattr/imgattr.cpp", "imgforge/imgforge.cpp", "imgcheck/imgcheck.cpp",
         "imgraw/imgraw.cpp", "imgerase/imgerase.cpp", "imgfetch/imgfetch.cpp", "imgdir/imgdir.cpp",
         "imgnew/imgnew.cpp", "imgren/imgren.cpp", "imgconv/imgconv.cpp"]

failures = []
for path, allowed in [(m, {"file_world.h", "options.h", "runs.h"}) for m in MAINS] + [("web/binding.cpp", {"cpmdisk.h"})]:
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        text = f.read()
    included = set(re.findall(r'#include "([^"]+)"', text))
    if included - allowed:
        failures.append(f"{path} includes {sorted(included - allowed)}: a run's work belongs in core/runs_over.h")
    if path.startswith("web/"):
        continue
    runs = re.findall(r"\brun_[a-z_]+\(files\b", text)
    if not runs:
        failures.append(f"{path} calls no run over the files")
    body = text[text.index("int main("):]
    # Its own lines: the usage, --help, options into run_options, the run, the print.
    if re.search(r"\b(if|for|while)\b[^\n]*\b(open|read|write|stat|fopen|fwrite)\w*\(", body):
        failures.append(f"{path} touches files itself")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
