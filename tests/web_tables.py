#!/usr/bin/python3
"""The tables of library.js against the C++ they stand for: its option keys and runs are
binding.cpp's option_key and run_kind in the same order, and its block holders work.h's
block_holder, each name in the library's spelling (camel case; a holder's '_' as '-').

Usage: web_tables.py SOURCE_DIR"""

import os
import re
import sys

SOURCE = os.path.abspath(sys.argv[1])


def text(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def enum(source, name):
    body = re.search(r"enum (?:class )?" + name + r"\b[^{]*\{([^}]*)\}", source).group(1)
    return [n.strip() for n in body.split(",") if n.strip()]


def camel(name):
    first, *rest = name.split("_")
    return first + "".join(w.capitalize() for w in rest)


def js_object(source, name):
    body = re.search(r"const " + name + r" = \{([^}]*)\}", source).group(1)
    pairs = [p.split(":") for p in body.split(",") if p.strip()]
    return {k.strip(): int(v) for k, v in pairs}


binding, work, js = text("web/binding.cpp"), text("core/work.h"), text("web/library.js")
want_keys = [camel(n[len("key_"):]) for n in enum(binding, "option_key")]
want_runs = [camel(n[len("run_"):]) for n in enum(binding, "run_kind")]
want_holders = [n.replace("_", "-") for n in enum(work, "block_holder")]
got_holders = re.findall(r'"([a-z-]+)"', re.search(r"const holders = \[([^\]]*)\]", js).group(1))

failures = []
for what, got, want in (("option keys", js_object(js, "keys"), want_keys), ("runs", js_object(js, "runs"), want_runs)):
    if got != {n: i for i, n in enumerate(want)}:
        failures.append(f"library.js's {what} {got} are not binding.cpp's {want}")
if got_holders != want_holders:
    failures.append(f"library.js's holders {got_holders} are not work.h's {want_holders}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
