#!/usr/bin/python3
"""The web page driven as a user drives it, in headless chromium: open an image through "Open
image", read the table, the summary and the map, add files, erase, undo, check, make a new disk,
and save; every download and every text the page shows must be what the programs write and
print for the same inputs, refusals included (shown in role="alert", the disk unchanged).

Usage: page_test.py SOURCE_DIR PROGRAM_DIR PAGE_DIR"""

import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import traceback

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser import (DISKDEFS, EARLY, LATE, STAMPED, Programs, chromium, read, requested, teledisk, wait_for, with_status,
                     write)

SOURCE, PROGRAMS, PAGE = (os.path.abspath(a) for a in sys.argv[1:4])
PROGRAM = Programs(PROGRAMS)

TEXT = b"Hello, CP/M\r\nsecond line\r\n\x1a"
WIDTH = read(os.path.join(SOURCE, "samples", "width.com"))


class Page:
    """The page in chromium, with a folder of files to give it and one it downloads into."""

    def __init__(self, browser, inputs, downloads):
        self.browser, self.inputs, self.downloads = browser, inputs, downloads

    def load(self, url=None):
        requested(self.browser)
        self.browser.get(url or "file://" + os.path.join(PAGE, "index.html"))
        wait_for(lambda: self.browser.execute_script("return document.body.dataset.ready") == "true", "the page being ready")

    def by_id(self, name):
        return self.browser.find_element(By.ID, name)

    def steps(self):
        return int(self.browser.execute_script("return document.body.dataset.steps || '0'"))

    def act(self, action):
        """Does something the page answers in its own time; waits for the answer."""
        before = self.steps()
        action()
        wait_for(lambda: self.steps() > before, "the page's answer")

    def give(self, input_id, *files, answered=True):
        """Chooses files (name, bytes, and a modification time where one is given) in a file
        input, as a user picks them; waits for the page's answer where there is one."""
        paths = []
        for name, data, *modified in files:
            path = os.path.join(self.inputs, name)
            write(path, data)
            if modified:
                os.utime(path, (modified[0], modified[0]))
            paths.append(path)
        choose = lambda: self.by_id(input_id).send_keys("\n".join(paths))
        if answered:
            self.act(choose)
        else:
            choose()

    def click(self, button_id):
        self.act(lambda: self.by_id(button_id).click())

    def choose(self, select_id, value):
        self.act(lambda: Select(self.by_id(select_id)).select_by_value(value))

    def save_as(self, container):
        """Sets "as" of Save image: "" (as it came), "d88", "imd" or "dsk"."""
        Select(self.by_id("container")).select_by_value(container)

    def shown(self):
        return self.by_id("shown").text

    def alert(self):
        return self.by_id("alert").text

    def rows(self, dates=False):
        """The table: (user, name, size, K, attributes) of each row, and its created and updated
        times with `dates`."""
        return [tuple(c.text for c in r.find_elements(By.TAG_NAME, "td")[1:8 if dates else 6])
                for r in self.by_id("files").find_elements(By.CSS_SELECTOR, "tbody tr")]

    def fill(self, input_id, text):
        field = self.by_id(input_id)
        field.clear()
        field.send_keys(text)

    def pick(self, *names):
        """Chooses the rows of these names in the table."""
        for r in self.by_id("files").find_elements(By.CSS_SELECTOR, "tbody tr"):
            if r.find_elements(By.TAG_NAME, "td")[2].text in names:
                r.click()

    def saved(self, button_id, *names):
        """Clicks a save button; the files it downloads, by name."""
        for name in names:
            path = os.path.join(self.downloads, name)
            if os.path.exists(path):
                os.remove(path)
        self.by_id(button_id).click()
        out = {}
        for name in names:
            path = os.path.join(self.downloads, name)
            wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), "download of " + name)
            out[name] = read(path)
        return out


def oracle(program, *args, files=(), output=None, diskdefs=None):
    """Runs a program in a scratch folder holding `files` (name, bytes, and a modification time
    where one is given); its status, what it printed, and the bytes of `output` when it wrote
    them."""
    with tempfile.TemporaryDirectory() as d:
        for name, data, *modified in files:
            write(os.path.join(d, name), data)
            if modified:
                os.utime(os.path.join(d, name), (modified[0], modified[0]))
        if diskdefs:
            write(os.path.join(d, "diskdefs"), diskdefs.encode())
        r = PROGRAM.run(program, *args, cwd=d)
        out = read(os.path.join(d, output)) if output and os.path.exists(os.path.join(d, output)) else None
        return r.returncode, r.stdout.decode(), r.stderr.decode(), out


def listed(image, *flags, name="image.d88", diskdefs=None):
    """imgdir -m's listing as the page shows it: the rows, the summary, and the map's lines."""
    status, out, err, _ = oracle("imgdir", "-m", *flags, name, files=[(name, image)], diskdefs=diskdefs)
    assert status == 0, err
    listing, _, map_text = out.partition("\n\n")
    lines = listing.splitlines()
    rows = []
    for line in lines[:-1]:
        user, rest = line.split(":", 1)
        words = rest.split()
        rows.append((user.strip(), words[0], words[1], words[2], " ".join(words[3:])))
    return rows, lines[-1], map_text.rstrip("\n")


def shows_as_imgdir(page, image, *flags, diskdefs=None):
    rows, summary, map_text = listed(image, *flags, diskdefs=diskdefs)
    assert page.rows() == rows, f"table {page.rows()}, imgdir {rows}"
    assert page.by_id("summary").text == summary, page.by_id("summary").text
    text = page.browser.execute_script("return document.getElementById('map-text').textContent")
    assert text == map_text, f"map text {text!r}, imgdir -m {map_text!r}"


# ---- The cases, each on a freshly loaded page. ----

def opening_and_reading(page):
    """A default disk opened through "Open image": the table, summary and map are imgdir -m's;
    the map draws a cell a block, each file's blocks in its colour."""
    disk = PROGRAM.make_disk(None, [("width.com", WIDTH), ("hello.txt", TEXT)])
    page.give("open", ("mine.d88", disk))
    assert page.alert() == "", page.alert()
    shows_as_imgdir(page, disk)
    cells = page.browser.execute_script("return document.querySelectorAll('#map rect[data-block]').length")
    _, _, map_text = listed(disk)
    assert cells == int(map_text.split()[0]) > 0, cells
    # Everything the page asked for, from its loading to the open disk, came from its folder.
    loaded = requested(page.browser)
    assert any(url.endswith("/page.js") for url in loaded), loaded
    assert all(url.startswith(("file://" + PAGE + "/", "data:", "blob:")) for url in loaded), loaded
    # Choosing a file marks its blocks: those its letter holds on imgdir -m's map.
    page.pick("WIDTH.COM")
    chosen = page.browser.execute_script("return [...document.querySelectorAll('#map rect.chosen')].map(r => +r.dataset.block)")
    lines = [line.split() for line in map_text.splitlines()[1:] if line[:1] == " " or line[:1].isdigit()]
    letter = next(line[0] for line in map_text.splitlines() if line.endswith(" 0:WIDTH.COM"))
    held = [int(start) + i for start, cells_of in lines for i, c in enumerate(cells_of) if c == letter]
    assert chosen == held and held, f"{chosen} != {held}"


def adding_erasing_undoing(page):
    """Add files (the input and a drop on the table), erase the chosen files, undo: each saved
    image is the one imgstow and imgerase write."""
    disk = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    page.give("open", ("disk.d88", disk))
    page.give("add", ("a.txt", TEXT * 3), ("b.com", WIDTH))
    _, _, err, stowed = oracle("imgstow", "disk.d88", "a.txt", "b.com", "out.d88",
                               files=[("disk.d88", disk), ("a.txt", TEXT * 3), ("b.com", WIDTH)], output="out.d88")
    assert stowed, err
    assert page.saved("save-image", "disk.d88")["disk.d88"] == stowed
    shows_as_imgdir(page, stowed)

    # A drop of a file on the table adds it too.
    page.act(lambda: page.browser.execute_script("""
        const t = new DataTransfer();
        t.items.add(new File([new Uint8Array([65, 66, 13, 10, 26])], "drop.txt"));
        document.getElementById("files").dispatchEvent(new DragEvent("drop", { dataTransfer: t, bubbles: true }));"""))
    _, _, err, dropped = oracle("imgstow", "disk.d88", "drop.txt", "out.d88",
                                files=[("disk.d88", stowed), ("drop.txt", b"AB\r\n\x1a")], output="out.d88")
    assert page.saved("save-image", "disk.d88")["disk.d88"] == dropped, err

    page.pick("A.TXT", "HELLO.TXT")
    page.click("erase")
    _, _, err, erased = oracle("imgerase", "disk.d88", "0:A.TXT", "0:HELLO.TXT", "out.d88",
                               files=[("disk.d88", dropped)], output="out.d88")
    assert page.saved("save-image", "disk.d88")["disk.d88"] == erased, err
    shows_as_imgdir(page, erased)
    page.click("undo")
    assert page.saved("save-image", "disk.d88")["disk.d88"] == dropped
    page.click("undo")
    page.click("undo")
    assert page.saved("save-image", "disk.d88")["disk.d88"] == disk
    assert not page.by_id("undo").is_enabled()

    # A read-only file is erased only with "read-only files too", as imgerase -o erases it.
    locked = bytearray(disk)
    locked[locked.find(b"\x00HELLO   TXT") + 9] |= 0x80
    locked = bytes(locked)
    page.give("open", ("locked.d88", locked))
    page.pick("HELLO.TXT")
    page.click("erase")
    status, out, err, _ = oracle("imgerase", "locked.d88", "0:HELLO.TXT", "out.d88", files=[("locked.d88", locked)])
    assert status == 1 and page.alert() == (err or out).strip(), page.alert()
    page.by_id("read-only").click()
    page.click("erase")
    _, _, err, erased = oracle("imgerase", "-o", "locked.d88", "0:HELLO.TXT", "out.d88",
                               files=[("locked.d88", locked)], output="out.d88")
    assert page.saved("save-image", "locked.d88")["locked.d88"] == erased, err


def refusals_change_nothing(page):
    """Each refusal shows the program's line in role="alert", and the disk stays as it was."""
    disk = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    page.give("open", ("disk.d88", disk))
    assert page.by_id("alert").get_attribute("role") == "alert"
    cases = [
        ("add", [("hello.txt", TEXT)], "imgstow", ["disk.d88", "hello.txt", "out.d88"]),
        ("add", [("huge.bin", b"\x01" * 400000)], "imgstow", ["disk.d88", "huge.bin", "out.d88"]),
        ("open", [("junk.d88", b"\x00" * 1000)], "imgdir", ["junk.d88"]),
    ]
    for input_id, files, program, args in cases:
        page.give(input_id, *files)
        status, out, err, _ = oracle(program, *args, files=[("disk.d88", disk)] + files)
        said = (err or out).splitlines()
        assert status != 0 and page.alert() == said[-1], f"{page.alert()!r} != {said!r}"
        assert page.saved("save-image", "disk.d88")["disk.d88"] == disk
        shows_as_imgdir(page, disk)
    # A format the disk is not: imgdir -f's refusal, the format taken back.
    page.choose("format", "ibm-3740")
    status, _, err, _ = oracle("imgdir", "-f", "ibm-3740", "disk.d88", files=[("disk.d88", disk)])
    assert status == 1 and page.alert() == err.strip(), page.alert()
    assert Select(page.by_id("format")).first_selected_option.get_attribute("value") == ""


def sets_and_other_disks(page):
    """Disk 2 of a set: shown, changed and saved with the other disks byte for byte."""
    one = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    two = PROGRAM.make_disk(None, [("other.txt", TEXT * 40)])
    whole = one + two + one
    page.give("open", ("set.d88", whole))
    assert [o.text for o in Select(page.by_id("disk")).options] == ["1", "2", "3"]
    page.choose("disk", "2")
    shows_as_imgdir(page, two)
    page.give("add", ("c.txt", TEXT))
    _, _, err, stowed = oracle("imgstow", "-d", "2", "set.d88", "c.txt", "out.d88",
                               files=[("set.d88", whole), ("c.txt", TEXT)], output="out.d88")
    assert page.saved("save-image", "set.d88")["set.d88"] == stowed, err
    _, _, err, raw = oracle("imgraw", "-d", "2", "set.d88", "out.img", files=[("set.d88", stowed)], output="out.img")
    assert page.saved("save-raw", "set.img")["set.img"] == raw, err
    page.pick("C.TXT", "OTHER.TXT")
    for text in ([], ["-t"]):
        if text:
            page.by_id("as-text").click()
        got = page.saved("save-files", "c.txt", "other.txt")
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "set.d88"), stowed)
            os.mkdir(os.path.join(d, "out"))
            assert PROGRAM.run("imgfetch", *text, "-d", "2", "set.d88", "*.txt", "out", cwd=d).returncode == 0
            for name in got:
                assert got[name] == read(os.path.join(d, "out", name)), (name, text)

    # A set whose first disk does not open (a file-area track gone from its track table): the
    # next disk is shown, with imgdir's refusal of the first.
    broken = bytearray(whole)
    broken[32 + 4 * 4:32 + 4 * 5] = bytes(4)
    status, _, err, _ = oracle("imgdir", "broken.d88", files=[("broken.d88", bytes(broken))])
    assert status == 1
    page.give("open", ("broken.d88", bytes(broken)))
    assert page.alert() == "disk 1: " + err.strip(), page.alert()
    assert Select(page.by_id("disk")).first_selected_option.text == "2"
    shows_as_imgdir(page, two)


def formats_definitions_raw(page):
    """A built-in chosen by name, a format from "Open definitions", and a raw disk framed under
    the chosen format: each as imgdir, imgraw -r and imgraw show and write them."""
    x1 = PROGRAM.make_disk("x1", [("hello.txt", TEXT)])
    page.choose("format", "x1")
    page.give("open", ("x1.d88", x1))
    shows_as_imgdir(page, x1, "-f", "x1")

    mine = PROGRAM.make_disk("my3740", [("width.com", WIDTH)], DISKDEFS)
    page.give("definitions", ("diskdefs", DISKDEFS.encode()))
    assert "my3740" in [o.text for o in Select(page.by_id("format")).options]
    # Under detection first: the shaped definitions take part, as ./diskdefs does for imgdir.
    page.choose("format", "")
    page.give("open", ("mine.d88", mine))
    assert page.by_id("shown").text.endswith("format my3740"), page.by_id("shown").text + page.alert()
    shows_as_imgdir(page, mine, diskdefs=DISKDEFS)
    page.choose("format", "my3740")
    shows_as_imgdir(page, mine, "-f", "my3740", diskdefs=DISKDEFS)

    page.choose("format", "")
    default = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    _, _, _, raw = oracle("imgraw", "d.d88", "d.img", files=[("d.d88", default)], output="d.img")
    page.give("open", ("disk.img", raw))
    assert page.alert() == "", page.alert()
    _, _, err, framed = oracle("imgraw", "-r", "disk.img", "out.d88", files=[("disk.img", raw)], output="out.d88")
    assert page.saved("save-image", "disk.d88")["disk.d88"] == framed, err
    assert page.saved("save-raw", "disk.img")["disk.img"] == raw
    # A raw disk of no format's length: imgraw -r's refusal.
    page.give("open", ("short.img", raw[:1000]))
    _, _, err, _ = oracle("imgraw", "-r", "short.img", "out.d88", files=[("short.img", raw[:1000])])
    assert page.alert() == err.strip(), page.alert()
    # One of the default disk's length whose directory as a default disk makes no sense: framed
    # only under a format chosen, as imgraw -r frames it only with -f.
    foreign = bytes((i * 7 + i // 251) & 0xFF for i in range(len(raw)))
    page.give("open", ("zisa.img", foreign))
    _, _, err, _ = oracle("imgraw", "-r", "zisa.img", "out.d88", files=[("zisa.img", foreign)])
    assert err.strip() and page.alert() == err.strip(), page.alert()


def new_disk_and_check(page):
    """New disk of a chosen format with a boot file and a title, as imgnew writes it, and its
    refusal of a label and time stamps the format cannot keep; Check on a
    damaged disk shows imgcheck's report and marks the blocks its problems concern."""
    boot = b"\xc3\x00\x01" * 100
    page.choose("format", "qx10")
    page.by_id("title").send_keys("MY DISK")
    page.give("boot", ("boot.bin", boot), answered=False)
    page.click("new")
    _, _, err, made = oracle("imgnew", "-f", "qx10", "-n", "MY DISK", "-b", "boot.bin", "out.d88",
                             files=[("boot.bin", boot)], output="out.d88")
    assert page.saved("save-image", "new.d88")["new.d88"] == made, err
    # A label and time stamps, as imgnew -L and -t take them: refused on a disk without them.
    page.by_id("new-label").send_keys("mine")
    page.by_id("stamped").click()
    page.click("new")
    _, _, err, _ = oracle("imgnew", "-f", "qx10", "-t", "-L", "mine", "out.d88")
    assert err.strip() and page.alert() == err.strip(), page.alert()
    page.by_id("new-label").clear()
    page.by_id("stamped").click()

    page.choose("format", "")
    disk = bytearray(PROGRAM.make_disk(None, [("a.txt", TEXT * 20), ("b.txt", TEXT * 100)]))
    # B.TXT's entry (the second) also claims A.TXT's first block.
    entry = disk.find(b"\x00B       TXT")
    a_first = disk[disk.find(b"\x00A       TXT") + 16]
    disk[entry + 17] = a_first
    page.give("open", ("bad.d88", bytes(disk)))
    page.click("check")
    status, out, _, _ = oracle("imgcheck", "-d", "1", "bad.d88", files=[("bad.d88", bytes(disk))])
    assert status == 1
    report = page.browser.execute_script("return document.getElementById('report').textContent")
    assert report == out, f"{report!r} != {out!r}"
    marked = page.browser.execute_script("return [...document.querySelectorAll('#map rect.problem')].map(r => +r.dataset.block)")
    assert marked == [a_first], marked


def served_over_http(page):
    """The same page from a static web server: it loads, and a disk opens as from disk."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=PAGE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        page.load(f"http://127.0.0.1:{server.server_address[1]}/index.html")
        disk = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
        page.give("open", ("disk.d88", disk))
        shows_as_imgdir(page, disk)
        assert all(url.startswith(("http://127.0.0.1:", "data:", "blob:")) for url in requested(page.browser))
    finally:
        server.shutdown()
        server.server_close()




def dates_attributes_names(page):
    """On a disk with time stamps and a label: the table's dates and the label's line are imgdir
    -l's and -c's; files added keep their host times as imgstow stamps them; Set attributes and
    Rename write what imgattr and imgren write, and refuse what they refuse."""
    disk = PROGRAM.make_disk("s3", [("width.com", WIDTH, EARLY)], STAMPED, ["-t", "-L", "mine"])
    page.give("definitions", ("diskdefs", STAMPED.encode()))
    page.choose("format", "s3")
    page.give("open", ("dated.d88", disk))
    page.give("add", ("late.txt", TEXT, LATE))
    _, _, err, stowed = oracle("imgstow", "-f", "s3", "dated.d88", "late.txt", "out.d88", diskdefs=STAMPED,
                               files=[("dated.d88", disk), ("late.txt", TEXT, LATE)], output="out.d88")
    assert page.saved("save-image", "dated.d88")["dated.d88"] == stowed, err

    def dated(flag):
        _, out, err, _ = oracle("imgdir", "-f", "s3", flag, "dated.d88", files=[("dated.d88", stowed)], diskdefs=STAMPED)
        lines = out.splitlines()
        return lines[0], {line.split()[0].split(":")[1]: line[32:].strip() for line in lines[1:-1]}

    label, updated = dated("-l")
    _, created = dated("-c")
    shown = page.browser.execute_script("return document.getElementById('label').textContent")
    assert shown == label, shown
    for _, name, _, _, _, made, changed in page.rows(dates=True):
        assert (made, changed) == (created[name], updated[name]), (name, made, changed)

    page.pick("LATE.TXT")
    page.fill("attributes", "r1")
    page.click("set-attributes")
    _, _, err, changed = oracle("imgattr", "-f", "s3", "dated.d88", "r1", "0:LATE.TXT", "out.d88", diskdefs=STAMPED,
                                files=[("dated.d88", stowed)], output="out.d88")
    assert page.saved("save-image", "dated.d88")["dated.d88"] == changed, err
    page.pick("WIDTH.COM")
    page.fill("new-name", "3:new.com")
    page.click("rename")
    _, _, err, renamed = oracle("imgren", "-f", "s3", "dated.d88", "0:WIDTH.COM", "3:new.com", "out.d88",
                                diskdefs=STAMPED, files=[("dated.d88", changed)], output="out.d88")
    assert page.saved("save-image", "dated.d88")["dated.d88"] == renamed, err
    shows_as_imgdir(page, renamed, "-f", "s3", diskdefs=STAMPED)
    # Refused: a name in use, and attributes no file has; the disk stays as it was.
    page.pick("LATE.TXT")
    page.fill("new-name", "3:NEW.COM")
    page.click("rename")
    _, out, err, _ = oracle("imgren", "-f", "s3", "dated.d88", "0:LATE.TXT", "3:NEW.COM", "out.d88",
                            diskdefs=STAMPED, files=[("dated.d88", renamed)])
    assert page.alert() == (err or out).strip(), page.alert()
    page.fill("attributes", "rx")
    page.click("set-attributes")
    assert page.alert() == "bad attributes rx", page.alert()
    assert page.saved("save-image", "dated.d88")["dated.d88"] == renamed


def conversion(name, image, *args):
    """imgconv ARGS... NAME out: its status, its line, and the bytes it wrote."""
    status, _, err, out = oracle("imgconv", *args, name, "out", files=[(name, image)], output="out")
    return status, err.strip(), out


def the_same_minute(save, oracle_run):
    """What `save` downloads, held to what `oracle_run` gives made in the same minute: an
    ImageDisk header line made now holds the time, to the minute."""
    before = oracle_run()
    got = save()
    assert got in (before, oracle_run()), f"{len(got)} bytes, {got[:40]!r}; imgconv's {before[:40]!r}"


def containers_opened_and_saved(page):
    """An ImageDisk image opened shows its files as imgdir does; Save image keeps its container, a
    change too (as imgstow writes it back), and "as" each container downloads imgconv's bytes,
    named for the container; a D88 image as ImageDisk carries the minute it was saved."""
    disk = PROGRAM.make_disk(None, [("width.com", WIDTH), ("hello.txt", TEXT)])
    _, _, imd = conversion("disk.d88", disk, "-t", "imd")
    page.give("open", ("disk.imd", imd))
    assert page.alert() == "" and page.shown() == "disk.imd: disk 1 of 1, format d88cpm", page.shown() + page.alert()
    shows_as_imgdir(page, imd)
    assert page.saved("save-image", "disk.imd")["disk.imd"] == imd
    for kind in ("imd", "dsk", "d88"):
        page.save_as(kind)
        status, err, want = conversion("disk.imd", imd, "-t", kind)
        assert status == 0 and page.saved("save-image", "disk." + kind)["disk." + kind] == want, (kind, err)
    page.save_as("")
    page.give("add", ("a.txt", TEXT * 3))
    _, _, err, stowed = oracle("imgstow", "disk.imd", "a.txt", "out.imd", files=[("disk.imd", imd), ("a.txt", TEXT * 3)],
                               output="out.imd")
    assert stowed[:4] == b"IMD " and page.saved("save-image", "disk.imd")["disk.imd"] == stowed, err
    shows_as_imgdir(page, stowed)

    page.give("open", ("mine.d88", disk))
    page.save_as("imd")
    the_same_minute(lambda: page.saved("save-image", "mine.imd")["mine.imd"],
                    lambda: conversion("mine.d88", disk, "-t", "imd")[2])
    # An Extended DSK image too.
    _, _, dsk = conversion("disk.d88", disk, "-t", "dsk")
    page.give("open", ("cpc.dsk", dsk))
    shows_as_imgdir(page, dsk)
    page.save_as("d88")
    assert page.saved("save-image", "cpc.d88")["cpc.d88"] == conversion("cpc.dsk", dsk, "-t", "d88")[2]


def losses_refused(page):
    """Saving as a container that cannot hold something of the disk shows imgconv's refusal and
    downloads nothing; disk N of a set is converted alone, as imgconv -d N converts it, and as
    D88 the whole set."""
    disk = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    damaged = with_status(disk, 6, 2, 0xA0)
    page.give("open", ("err.d88", damaged))
    page.save_as("imd")
    page.click("save-image")
    status, line, _ = conversion("err.d88", damaged, "-t", "imd")
    assert status == 1 and page.alert() == line == "cannot keep in imd: track 3 side 0 sector 2 has an ID CRC error", line
    # Extended DSK holds it; the refused save downloaded nothing before this one.
    page.save_as("dsk")
    assert page.saved("save-image", "err.dsk")["err.dsk"] == conversion("err.d88", damaged, "-t", "dsk")[2]
    assert "err.imd" not in os.listdir(page.downloads), os.listdir(page.downloads)

    other = PROGRAM.make_disk(None, [("other.txt", TEXT * 40)])
    whole = disk + other + disk
    page.give("open", ("set.d88", whole))
    page.choose("disk", "2")
    page.save_as("dsk")
    assert page.saved("save-image", "set.dsk")["set.dsk"] == conversion("set.d88", whole, "-t", "dsk", "-d", "2")[2]
    page.save_as("d88")
    assert page.saved("save-image", "set.d88")["set.d88"] == conversion("set.d88", whole, "-t", "d88")[2] == whole


def teledisk_changed_as_d88(page):
    """A Teledisk image opens and saves as it came; changed, it is a D88 image (Teledisk is only
    read) and the page names it so, as imgstow writes it, its name the comment's first line,
    which may start as a Teledisk file does; Undo gives the Teledisk file back."""
    disk = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    td0 = teledisk(disk, "TD0 dump of a CP/M disk\nread in 1988")
    page.give("open", ("old.td0", td0))
    assert page.alert() == "" and page.shown().startswith("old.td0: "), page.shown() + page.alert()
    shows_as_imgdir(page, td0)
    assert page.saved("save-image", "old.td0")["old.td0"] == td0
    page.give("add", ("a.txt", TEXT))
    _, _, err, stowed = oracle("imgstow", "old.td0", "a.txt", "out", files=[("old.td0", td0), ("a.txt", TEXT)],
                               output="out")
    assert stowed[:8] == b"TD0 dump" and page.shown().startswith("old.d88: "), page.shown() + err
    assert page.saved("save-image", "old.d88")["old.d88"] == stowed
    page.click("undo")
    assert page.shown().startswith("old.td0: ") and page.saved("save-image", "old.td0")["old.td0"] == td0


def containers_not_raw_disks(page):
    """A file named .dsk is a raw disk only when its bytes are of no container: a DSK image of a
    format not known, or one cut short, shows imgdir's line, as a raw disk named .dsk opens."""
    s3 = PROGRAM.make_disk("s3", [], STAMPED)
    _, _, dsk = conversion("s3.d88", s3, "-t", "dsk")
    for name, image in (("s3.dsk", dsk), ("cut.dsk", dsk[:20000])):
        page.give("open", (name, image))
        status, _, err, _ = oracle("imgdir", name, files=[(name, image)])
        assert status == 1 and page.alert() == err.strip(), f"{page.alert()!r} != {err!r}"
    default = PROGRAM.make_disk(None, [("hello.txt", TEXT)])
    _, _, _, raw = oracle("imgraw", "d.d88", "d.img", files=[("d.d88", default)], output="d.img")
    page.give("open", ("raw.dsk", raw))
    assert page.alert() == "" and page.shown().endswith("(opened as a raw disk)"), page.shown() + page.alert()


CASES = [opening_and_reading, adding_erasing_undoing, refusals_change_nothing, sets_and_other_disks,
         formats_definitions_raw, new_disk_and_check, dates_attributes_names, containers_opened_and_saved,
         losses_refused, teledisk_changed_as_d88, containers_not_raw_disks, served_over_http]


def main():
    scratch = tempfile.mkdtemp()
    try:
        inputs, downloads = os.path.join(scratch, "in"), os.path.join(scratch, "downloads")
        os.mkdir(inputs)
        os.mkdir(downloads)
        browser = chromium(scratch, downloads)
        failures = 0
        try:
            page = Page(browser, inputs, downloads)
            for case in CASES:
                page.load()
                try:
                    case(page)
                    print(f"ok   {case.__name__}")
                except Exception:
                    failures += 1
                    print(f"FAIL {case.__name__}")
                    traceback.print_exc(file=sys.stdout)
        finally:
            browser.quit()
        print(f"{len(CASES)} cases, {failures} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
