#!/usr/bin/python3
"""window.cpmdisk against the programs: opens the web page built into PAGE_DIR (web/build) in
headless chromium, and for every case of one table calls a library function and
runs the program on the same inputs, which must agree byte for byte, refusals included (the
Error's message is the line the program prints).

Usage: web_test.py SOURCE_DIR PROGRAM_DIR PAGE_DIR"""

import base64
import json
import os
import shutil
import sys
import tempfile

from browser import DISKDEFS, EARLY, LATE, STAMPED, Programs, chromium, read, teledisk, wait_for, with_status, write

SOURCE, PROGRAMS, PAGE = (os.path.abspath(a) for a in sys.argv[1:4])
SAMPLES = os.path.join(SOURCE, "samples")


TEXT = b"Hello, CP/M\r\nsecond line\r\n\x1a\x1a\x1a"




PROGRAM = Programs(PROGRAMS)
program = PROGRAM.run
make_disk = PROGRAM.make_disk


WIDTH = read(os.path.join(SAMPLES, "width.com"))
FILES = [("width.com", WIDTH), ("hello.txt", TEXT)]
DEFAULT = make_disk(None, FILES)
SECOND = make_disk(None, [("other.txt", TEXT * 50)])
DISKS = {
    "default": DEFAULT,
    "x1": make_disk("x1", FILES),
    "qx10": make_disk("qx10", FILES),
    "ibm-3740": make_disk("ibm-3740", FILES),
    "my3740": make_disk("my3740", FILES, DISKDEFS),
    "set": DEFAULT + SECOND + DEFAULT,
    "stamped": make_disk("s3", [("width.com", WIDTH, EARLY), ("hello.txt", TEXT, LATE)], STAMPED, ["-t", "-L", "mine"]),
    "bad": b"\x00" * 1000,
    "empty": make_disk(None, []),
    "x1blank": make_disk("x1", []),
    "raw": None,  # filled below
    # A raw disk of the default disk's length whose directory as a default disk makes no sense.
    "foreign": bytes((i * 7 + i // 251) & 0xFF for i in range(327680)),
}
with tempfile.TemporaryDirectory() as d:
    write(os.path.join(d, "i.d88"), DEFAULT)
    assert program("imgraw", "i.d88", "o.img", cwd=d).returncode == 0
    DISKS["raw"] = read(os.path.join(d, "o.img"))
    # The default disk in the other containers, as imgconv writes them (ImageDisk's header line
    # with the time it was made), and as a Teledisk file.
    for ending in ("imd", "dsk", "hfe"):
        assert program("imgconv", "i.d88", "o." + ending, cwd=d).returncode == 0
        DISKS[ending] = read(os.path.join(d, "o." + ending))
DISKS["td0"] = teledisk(DEFAULT)
DISKS["td0-comment"] = teledisk(DEFAULT, "TD0 dump of a CP/M disk\nread in 1988")
# Cut short: a damaged ImageDisk file.
DISKS["cut-imd"] = DISKS["imd"][:-100]
# An ID CRC error (D88 status 0xA0) on track 3, which ImageDisk cannot hold.
DISKS["id-error"] = with_status(DEFAULT, 6, 2, 0xA0)

# Each case: the function, the disk (a key of DISKS), the names or files, the options.
CASES = [
    ("dir", "default", [], {}),
    ("dir", "default", ["*.com"], {"name": "mine.d88"}),
    ("dir", "x1", [], {"format": "x1"}),
    ("dir", "qx10", [], {}),
    ("dir", "ibm-3740", [], {}),
    ("dir", "my3740", [], {"format": "my3740", "diskdefs": DISKDEFS}),
    ("dir", "set", [], {"disk": 2}),
    ("dir", "bad", [], {}),
    ("dir", "default", [], {"format": "nosuch"}),
    ("dir", "default", ["nothere.txt"], {}),
    ("dir", "set", [], {"disk": 9}),
    ("dir", "stamped", [], {"format": "s3", "diskdefs": STAMPED, "dated": True}),
    ("dir", "x1blank", [], {}),
    ("dir", "raw", [], {"name": "disk.img"}),
    ("dir", "stamped", ["*.txt"], {"diskdefs": STAMPED, "creation": True}),
    ("dir", "default", [], {"dated": True}),
    ("check", "default", [], {}),
    ("check", "set", [], {}),
    ("check", "qx10", [], {"disk": 1}),
    ("check", "my3740", [], {"format": "my3740", "diskdefs": DISKDEFS}),
    ("check", "bad", [], {"name": "junk.d88"}),
    ("check", "x1blank", [], {}),
    ("fetch", "default", ["*.*"], {}),
    ("fetch", "default", ["hello.txt"], {"text": True}),
    ("fetch", "x1", ["*.*"], {"format": "x1"}),
    ("fetch", "ibm-3740", ["width.com"], {}),
    ("fetch", "set", ["*.txt"], {"disk": 2}),
    ("fetch", "default", ["nothere.txt"], {}),
    ("stow", "empty", [("a.txt", TEXT), ("b.com", WIDTH)], {}),
    ("stow", "x1", [("c.txt", TEXT)], {"format": "x1"}),
    ("stow", "qx10", [("c.txt", TEXT)], {}),
    ("stow", "my3740", [("c.txt", TEXT)], {"format": "my3740", "diskdefs": DISKDEFS}),
    ("stow", "set", [("c.txt", TEXT)], {"disk": 2}),
    ("stow", "default", [("hello.txt", TEXT)], {}),
    ("stow", "default", [("big.bin", b"\x01" * 400000)], {}),
    ("stow", "bad", [("c.txt", TEXT)], {"name": "junk.d88"}),
    ("stow", "x1blank", [("c.txt", TEXT)], {}),
    ("stow", "stamped", [("c.txt", TEXT, EARLY), ("d.txt", TEXT, LATE)], {"format": "s3", "diskdefs": STAMPED}),
    ("stow", "default", [("c.txt", TEXT, LATE)], {}),
    ("attr", "default", ["r1m1s", "*.com"], {}),
    ("attr", "stamped", ["ns", "hello.txt"], {"format": "s3", "diskdefs": STAMPED}),
    ("attr", "set", ["a", "other.txt"], {"disk": 2}),
    ("attr", "default", ["rq", "*.com"], {}),
    ("attr", "default", ["r", "nothere.txt"], {}),
    ("ren", "default", ["width.com", "3:new.com"], {}),
    ("ren", "stamped", ["hello.txt", "bye.txt"], {"format": "s3", "diskdefs": STAMPED}),
    ("ren", "default", ["*.*", "x.txt"], {}),
    ("ren", "default", ["width.com", "hello.txt"], {}),
    ("ren", "default", ["width.com", "bad*.com"], {}),
    ("erase", "default", ["hello.txt"], {}),
    ("erase", "ibm-3740", ["*.com"], {"readOnly": True}),
    ("erase", "x1", ["width.com"], {"format": "x1"}),
    ("erase", "set", ["other.txt"], {"disk": 2}),
    ("erase", "default", ["nothere.txt"], {}),
    ("create", None, [], {}),
    ("create", None, [], {"format": "qx10", "title": "MY DISK", "boot": b"\xc3\x00\x01" * 100}),
    ("create", None, [], {"format": "my3740", "diskdefs": DISKDEFS}),
    ("create", None, [], {"title": "a title far too long"}),
    ("create", None, [], {"format": "s3", "diskdefs": STAMPED, "label": "mine"}),
    ("create", None, [], {"label": "mine"}),
    ("create", None, [], {"stamped": True}),
    ("toRaw", "default", [], {}),
    ("toRaw", "qx10", [], {}),
    ("toRaw", "set", [], {"disk": 3}),
    ("toRaw", "bad", [], {}),
    ("fromRaw", "raw", [], {}),
    ("fromRaw", "raw", [], {"format": "x1"}),
    ("fromRaw", "bad", [], {"name": "short.img"}),
    ("fromRaw", "foreign", [], {"name": "zisa.img"}),
    ("fromRaw", "foreign", [], {"format": "d88cpm"}),
    # Conversions: the bytes imgconv writes and the losses it says with -l, or its refusal.
    ("convert", "default", ["imd"], {}),
    ("convert", "default", ["dsk"], {"name": "disk.d88"}),
    ("convert", "default", ["d88"], {}),
    ("convert", "imd", ["d88"], {"name": "image.imd"}),
    ("convert", "imd", ["dsk"], {"name": "image.imd"}),
    ("convert", "imd", ["imd"], {"name": "image.imd"}),
    ("convert", "dsk", ["imd"], {"name": "image.dsk"}),
    ("convert", "default", ["hfe"], {}),
    ("convert", "hfe", ["d88"], {"name": "image.hfe"}),
    ("convert", "ibm-3740", ["hfe"], {}),
    ("convert", "td0", ["d88"], {"name": "image.td0"}),
    ("convert", "td0", ["dsk"], {"name": "image.td0"}),
    ("convert", "td0-comment", ["imd"], {"name": "image.td0"}),
    ("convert", "set", ["d88"], {}),
    ("convert", "set", ["imd"], {}),
    ("convert", "set", ["imd"], {"disk": 2}),
    ("convert", "set", ["d88"], {"disk": 3}),
    ("convert", "set", ["dsk"], {"disk": 4}),
    ("convert", "id-error", ["imd"], {}),
    ("convert", "id-error", ["imd"], {"lossy": True}),
    ("convert", "id-error", ["dsk"], {}),
    ("convert", "ibm-3740", ["dsk"], {}),
    ("convert", "ibm-3740", ["dsk"], {"lossy": True}),
    ("convert", "default", ["td0"], {}),
    ("convert", "default", ["raw"], {}),
    ("convert", "default", [None], {}),
    ("convert", "bad", ["imd"], {"name": "junk.d88"}),
    ("convert", "cut-imd", ["d88"], {"name": "cut.imd"}),
    # Every run on the other containers, as the programs run on them: a writer keeps the
    # container its input came in, or writes D88 for a Teledisk input, which is only read.
    ("dir", "imd", [], {"name": "image.imd"}),
    ("dir", "dsk", ["*.com"], {"name": "image.dsk"}),
    ("dir", "td0", [], {"name": "image.td0"}),
    ("dir", "hfe", [], {"name": "image.hfe"}),
    ("dir", "cut-imd", [], {"name": "cut.imd"}),
    ("check", "imd", [], {"name": "image.imd"}),
    ("check", "td0", [], {"name": "image.td0"}),
    ("check", "cut-imd", [], {"name": "cut.imd"}),
    ("fetch", "imd", ["*.*"], {"name": "image.imd"}),
    ("fetch", "td0", ["hello.txt"], {"name": "image.td0", "text": True}),
    ("stow", "imd", [("c.txt", TEXT)], {"name": "image.imd"}),
    ("stow", "dsk", [("c.txt", TEXT)], {"name": "image.dsk"}),
    ("stow", "td0", [("c.txt", TEXT)], {"name": "image.td0"}),
    ("stow", "td0-comment", [("c.txt", TEXT)], {"name": "image.td0"}),
    ("stow", "imd", [("hello.txt", TEXT)], {"name": "image.imd"}),
    ("erase", "dsk", ["hello.txt"], {"name": "image.dsk"}),
    ("erase", "td0", ["*.com"], {"name": "image.td0"}),
    ("attr", "imd", ["r", "*.com"], {"name": "image.imd"}),
    ("ren", "td0", ["width.com", "new.com"], {"name": "image.td0"}),
    ("ren", "dsk", ["width.com", "2:new.com"], {"name": "image.dsk"}),
    ("toRaw", "imd", [], {"name": "image.imd"}),
    ("toRaw", "td0", [], {"name": "image.td0"}),
    ("toRaw", "dsk", [], {"name": "image.dsk"}),
]


def oracle(fn, disk, args, options):
    """What the program writes and prints for the case, in the form the library gives it."""
    with tempfile.TemporaryDirectory() as d:
        name = options.get("name", "image.d88")
        if disk:
            write(os.path.join(d, name), DISKS[disk])
        if "diskdefs" in options:
            write(os.path.join(d, "diskdefs"), options["diskdefs"].encode())
        flags = []
        if "format" in options:
            flags += ["-f", options["format"]]
        if "disk" in options:
            flags += ["-d", str(options["disk"])]
        if options.get("text"):
            flags.append("-t")
        if options.get("readOnly"):
            flags.append("-o")
        if options.get("dated"):
            flags.append("-l")
        if options.get("creation"):
            flags.append("-c")
        out = os.path.join(d, "out")

        def refused(r):
            lines = (r.stderr or r.stdout).decode().splitlines()
            return {"error": lines[-1]}

        if fn == "dir":
            r = program("imgdir", *flags, name, *args, cwd=d)
            return r.stdout.decode() if r.returncode == 0 else refused(r)
        if fn == "check":
            r = program("imgcheck", *flags, name, cwd=d)
            return {"status": r.returncode, "report": r.stdout.decode()} if r.returncode != 2 else refused(r)
        if fn == "fetch":
            os.mkdir(out)
            r = program("imgfetch", *flags, name, *args, out, cwd=d)
            if r.returncode != 0:
                return refused(r)
            # Their order is that of imgfetch to standard output, one file after another.
            order = program("imgfetch", *flags, name, *args, "-", cwd=d).stdout
            files = [{"name": f, "data": read(os.path.join(out, f))} for f in sorted(os.listdir(out))]
            return {"files": files, "messages": r.stderr.decode().splitlines(), "order": order}
        if fn == "stow":
            for n, data, *modified in args:
                if isinstance(data, int):
                    # A file of that many zero bytes, sparse: imgstow reads only what it takes.
                    with open(os.path.join(d, n), "wb") as f:
                        f.truncate(data)
                else:
                    write(os.path.join(d, n), data)
                if modified:
                    os.utime(os.path.join(d, n), (modified[0], modified[0]))
            r = program("imgstow", *flags, name, *[f[0] for f in args], out, cwd=d)
        elif fn == "attr":
            r = program("imgattr", *flags, name, *args, out, cwd=d)
        elif fn == "ren":
            r = program("imgren", *flags, name, *args, out, cwd=d)
        elif fn == "erase":
            r = program("imgerase", *flags, name, *args, out, cwd=d)
        elif fn == "create":
            if "title" in options:
                flags += ["-n", options["title"]]
            if "boot" in options:
                write(os.path.join(d, "boot.bin"), options["boot"])
                flags += ["-b", "boot.bin"]
            if options.get("stamped"):
                flags += ["-t"]
            if "label" in options:
                flags += ["-L", options["label"]]
            r = program("imgnew", *flags, out, cwd=d)
        elif fn == "toRaw":
            r = program("imgraw", *flags, name, out, cwd=d)
        elif fn == "convert":
            kind = ["-t", args[0]] if args[0] else []
            r = program("imgconv", *kind, *(["-l"] if options.get("lossy") else []), *flags, name, out, cwd=d)
            if r.returncode == 0:
                return {"bytes": read(out), "losses": r.stderr.decode().splitlines()}
        else:
            r = program("imgraw", "-r", *flags, name, out, cwd=d)
        return read(out) if r.returncode == 0 else refused(r)


def encode(value):
    """Bytes as {"b64": ...} for the trip into the page and back."""
    if isinstance(value, bytes):
        return {"b64": base64.b64encode(value).decode()}
    if isinstance(value, dict):
        return {k: encode(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    return value


# What the scripts run in the page share: bytes decoded into Uint8Arrays, and every Uint8Array
# of a result encoded.
CODING = """
const decode = v => v && typeof v === "object"
  ? ("b64" in v ? Uint8Array.from(atob(v.b64), c => c.charCodeAt(0))
               : Array.isArray(v) ? v.map(decode) : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, decode(x)])))
  : v;
const encode = v => {
  if (v instanceof Uint8Array) {
    let s = "";
    for (let i = 0; i < v.length; i += 0x8000) s += String.fromCharCode.apply(null, v.subarray(i, i + 0x8000));
    return { b64: btoa(s) };
  }
  if (Array.isArray(v)) return v.map(encode);
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, encode(x)]));
  return v;
};
"""

# Calls window.cpmdisk[fn] with the arguments (bytes decoded into Uint8Arrays), and gives back
# its result with every Uint8Array encoded, or {error: message}.
CALL = CODING + """
const [fn, args] = JSON.parse(arguments[0]);
try {
  const result = window.cpmdisk[fn](...decode(args));
  // A conversion's bytes carry the losses said on the way.
  return JSON.stringify(encode(fn === "convert" ? { bytes: result, losses: result.losses } : result));
} catch (e) {
  if (!(e instanceof Error) || e.constructor !== Error) return JSON.stringify({ thrown: String(e) });
  return JSON.stringify({ error: e.message });
}
"""


BOOT = b"\xc3\x00\x01" * 100
# The variables of a hostile call: the default disk, a second one, a blank one, a text file and
# a boot file.
HOSTILE_VARIABLES = {"A": DEFAULT, "B": SECOND, "EMPTY": DISKS["empty"], "TEXT": TEXT, "BOOT": BOOT,
                     "FM": DISKS["ibm-3740"]}


def not_bytes(what):
    return {"type": "TypeError", "error": what + " is not bytes (a Uint8Array)"}


# Calls given what is not a plain Uint8Array or a plain value, each the body of a function of
# HOSTILE_VARIABLES: it must give what the case (as in CASES) gives through the program, or
# throw the error. (A conversion is given back as { bytes, losses }.)
HOSTILE = [
    # Getters, toString and valueOf of what the caller gives run before the call's request
    # begins: a call they make is over by then, and this one still works on its own inputs.
    ("a getter of an option makes a call",
     'return cpmdisk.erase(A, ["hello.txt"], { get title() { cpmdisk.dir(B); return undefined; } });',
     ("erase", "default", ["hello.txt"], {})),
    ("toString of a name makes a call",
     'return cpmdisk.erase(A, [{ toString() { cpmdisk.erase(B, ["other.txt"]); return "hello.txt"; } }]);',
     ("erase", "default", ["hello.txt"], {})),
    ("toString of a host file's name and valueOf of its time make calls",
     'return cpmdisk.stow(EMPTY, [{ name: { toString() { cpmdisk.check(B); return "c.txt"; } }, data: TEXT,'
     ' modified: { valueOf() { cpmdisk.toRaw(B); return 0; } } }]);',
     ("stow", "empty", [("c.txt", TEXT)], {})),
    ("a getter of the format makes a call",
     'return cpmdisk.dir(A, { get format() { cpmdisk.fetch(B, ["*"]); return "d88cpm"; } });',
     ("dir", "default", [], {"format": "d88cpm"})),
    ("a getter of the boot file makes a call",
     'return cpmdisk.create({ format: "qx10", get boot() { cpmdisk.dir(A); return BOOT; } });',
     ("create", None, [], {"format": "qx10", "boot": BOOT})),
    ("an element of a boot file given as an Array makes a call",
     'return cpmdisk.dir(A, { boot: new Proxy(Array.from(BOOT), { get(t, k) { if (k === "0") cpmdisk.dir(B); return t[k]; } }) });',
     ("dir", "default", [], {})),
    ("toString of a conversion's type makes a call",
     'const r = cpmdisk.convert(A, { toString() { cpmdisk.dir(B); return "dsk"; } }); return { bytes: r, losses: r.losses };',
     ("convert", "default", ["dsk"], {})),
    # Options are read as every call reads them, those of a class's getters too.
    ("a conversion's options of a class",
     'class Told { get lossy() { return true; } } const r = cpmdisk.convert(FM, "dsk", new Told());'
     ' return { bytes: r, losses: r.losses };',
     ("convert", "ibm-3740", ["dsk"], {"lossy": True})),
    # Bytes are a Uint8Array, or an array-like of byte values copied into one; anything whose
    # length is no whole number from 0, or whose values are no numbers, is refused.
    ("an Array of byte values", "return cpmdisk.dir(Array.from(A));", ("dir", "default", [], {})),
    ("an image of length -1", "return cpmdisk.dir({ length: -1 });", not_bytes("the image")),
    ("an image of length 2.5", "return cpmdisk.check({ length: 2.5 });", not_bytes("the image")),
    ("text as the image", 'return cpmdisk.dir("text");', not_bytes("the image")),
    ("a host file of length -1", 'return cpmdisk.stow(A, [{ name: "a.txt", data: { length: -1 } }]);',
     not_bytes("the data of a.txt")),
    ("a boot file of length -1", "return cpmdisk.create({ boot: { length: -1 } });", not_bytes("the boot file")),
    ("a BigInt64Array as the image of a view", "return cpmdisk.view(new BigInt64Array(4));", not_bytes("the image")),
    # A host file is copied in only as far as imgstow reads one (the file area), however large.
    ("a host file larger than the module's memory",
     'return cpmdisk.stow(EMPTY, [{ name: "d.txt", data: TEXT }, { name: "big.bin", data: new Uint8Array(2 ** 31 + 5) },'
     ' { name: "c.txt", data: TEXT }]);',
     ("stow", "empty", [("d.txt", TEXT), ("big.bin", 2 ** 31 + 5), ("c.txt", TEXT)], {})),
]


def hostile_cases(browser):
    """Runs HOSTILE in the page; the number of cases that failed."""
    failures = 0
    variables = encode(HOSTILE_VARIABLES)
    for what, body, expected in HOSTILE:
        got = json.loads(browser.execute_script(HOSTILE_CALL, json.dumps([body, variables])))
        want = expected
        if isinstance(expected, tuple):
            want = encode(oracle(*expected))
            if isinstance(want, dict) and "error" in want:
                want = dict(want, type="Error")
        if got != want:
            failures += 1
            print(f"FAIL {what}: {difference(got, want)}")
        else:
            print(f"ok   {what}")
    # Inputs together larger than the module can hold are refused, and the next call works.
    body = """let first;
try { cpmdisk.dir(new Uint8Array(1.2e9), { boot: new Uint8Array(1.0e9) }); first = "taken"; }
catch (e) { first = e.constructor.name + ": " + e.message; }
return [first, cpmdisk.dir(A)];"""
    got = json.loads(browser.execute_script(HOSTILE_CALL, json.dumps([body, variables])))
    want = ["Error: not enough memory for the boot file", oracle("dir", "default", [], {})]
    if got != want:
        failures += 1
        print(f"FAIL inputs larger than the module can hold: {difference(got, want)}")
    else:
        print("ok   inputs larger than the module can hold")
    return failures


# Runs a function body of the variables named, and gives back its result encoded, or {error,
# type}: the error's message and its constructor's name.
HOSTILE_CALL = CODING + """
const [body, variables] = JSON.parse(arguments[0]);
const values = decode(variables);
const call = new Function(...Object.keys(values), body);
try {
  return JSON.stringify(encode(call(...Object.values(values))));
} catch (e) {
  return JSON.stringify({ error: String(e && e.message), type: e && e.constructor && e.constructor.name });
}
"""


def difference(got, want):
    """Where two results differ: for bytes, their lengths and the first byte that differs."""
    if isinstance(got, dict) and isinstance(want, dict) and "b64" in got and "b64" in want:
        a, b = base64.b64decode(got["b64"]), base64.b64decode(want["b64"])
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        return f"got {len(a)} bytes, want {len(b)}, first difference at byte {at}"
    return f"got {str(got)[:300]}, want {str(want)[:300]}"


def label(case):
    """A case as its line names it: the function, the disk, a conversion's type, the options."""
    fn, disk, args, options = case
    return " ".join([fn, str(disk)] + ([str(args[0])] if fn == "convert" else []) + [str(sorted(options.keys()))])


def call_args(fn, disk, args, options):
    image = DISKS[disk] if disk else None
    if fn in ("dir",):
        return [image, dict(options, names=args)]
    if fn in ("check", "toRaw", "fromRaw"):
        return [image, options]
    if fn == "create":
        return [options]
    if fn == "stow":
        return [image, [dict({"name": f[0], "data": f[1]}, **({"modified": f[2] * 1000} if len(f) > 2 else {}))
                        for f in args], options]
    if fn == "attr":
        return [image, args[0], args[1:], options]
    if fn == "convert":
        return [image, args[0], options]
    if fn == "ren":
        return [image, args[0], args[1], options]
    return [image, args, options]


def main():
    scratch = tempfile.mkdtemp()
    try:
        size = sum(os.path.getsize(os.path.join(PAGE, f)) for f in os.listdir(PAGE))
        assert size < 250 * 1024, f"the page and what it loads take {size} bytes"
        browser = chromium(scratch)
        failures = 0
        try:
            browser.get("file://" + os.path.join(PAGE, "index.html"))
            wait_for(lambda: browser.execute_script("return !!window.cpmdisk"), "window.cpmdisk appearing")
            for case in CASES:
                fn = case[0]
                want = encode(oracle(*case))
                got = json.loads(browser.execute_script(CALL, json.dumps([fn, encode(call_args(*case))])))
                # An ImageDisk header line made now holds the minute: the program made it in the
                # minute before the call, or makes it in the one after.
                if fn == "convert" and got != want:
                    want = encode(oracle(*case))
                if fn == "fetch" and "files" in got:
                    got["order"] = encode(b"".join(base64.b64decode(f["data"]["b64"]) for f in got["files"]))
                    got["files"].sort(key=lambda f: f["name"])
                if got != want:
                    failures += 1
                    print(f"FAIL {label(case)}: {difference(got, want)}")
                else:
                    said = f": {want['error']}" if isinstance(want, dict) and "error" in want else ""
                    print(f"ok   {label(case)}{said}")
            # The map: one cell a block, the directory's first, and each file's blocks as many
            # as its K in the listing.
            m = browser.execute_script("return window.cpmdisk.map(window.cpmdisk.create({}), {})")
            if m["blocks"][0]["holder"] != "directory" or m["files"] or any(b["holder"] == "file" for b in m["blocks"]):
                failures += 1
                print("FAIL map of a new disk", str(m)[:300])
            m = json.loads(browser.execute_script(CALL, json.dumps(["map", encode([DEFAULT, {}])])))
            held = sum(1 for b in m["blocks"] if b["holder"] == "file")
            if m["files"] != ["0:HELLO.TXT", "0:WIDTH.COM"] or held < 2:
                failures += 1
                print("FAIL map of the default disk", str(m)[:300])
            failures += hostile_cases(browser)
        finally:
            browser.quit()
        print(f"{len(CASES) + len(HOSTILE) + 1} cases, {failures} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
