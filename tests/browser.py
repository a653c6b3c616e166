"""What the browser tests share: headless chromium through selenium, the built programs run on
files in a scratch folder, and disks made by imgnew and imgstow."""

import json
import os
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# The definitions the browser tests give as definitions text: a shaped one of the user's own,
# and one of os 3 whose disks keep time stamps and a label (imgnew -t -L).
DISKDEFS = """diskdef my3740
  seclen 128
  tracks 77
  sectrk 26
  blocksize 2048
  maxdir 64
  skew 6
  boottrk 2
  os 2.2
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
"""

STAMPED = """diskdef s3
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os 3
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
"""

# Host modification times, as seconds since 1970: 1984-03-05 and 2031-11-20, each at some minute.
EARLY, LATE = 447_300_000, 1_952_999_940


def chromium(scratch, downloads=None):
    """Headless chromium with a profile of its own under `scratch`; files it downloads go to
    `downloads`, several from one page without asking."""
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1300,1000", "--user-data-dir=" + os.path.join(scratch, "profile")]:
        o.add_argument(flag)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    # The requests it makes, for a test to see that a page fetches nothing from a network.
    o.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    if downloads:
        o.add_experimental_option("prefs", {
            "download.default_directory": downloads,
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    if downloads:
        browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return browser


def requested(browser):
    """The URLs the browser has asked for since the last call."""
    urls = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def wait_for(test, what, seconds=10):
    """Waits until test() is true, or fails saying what never happened."""
    end = time.monotonic() + seconds
    while not test():
        if time.monotonic() > end:
            raise AssertionError(what + " never happened")
        time.sleep(0.02)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Programs:
    """The built programs, run in a folder."""

    def __init__(self, folder):
        self.folder = folder

    def run(self, name, *args, cwd):
        return subprocess.run([os.path.join(self.folder, name), *args], cwd=cwd, capture_output=True)

    def make_disk(self, fmt, files, diskdefs=None, new_flags=()):
        """A new disk of the format (default: d88cpm) holding the files (name, bytes, and the
        host file's modification time where one is given), made by imgnew (with `new_flags`)
        and imgstow."""
        with tempfile.TemporaryDirectory() as d:
            if diskdefs:
                write(os.path.join(d, "diskdefs"), diskdefs.encode())
            f = ["-f", fmt] if fmt else []
            assert self.run("imgnew", *f, *new_flags, "new.d88", cwd=d).returncode == 0
            names = []
            for name, data, *modified in files:
                write(os.path.join(d, name), data)
                if modified:
                    os.utime(os.path.join(d, name), (modified[0], modified[0]))
                names.append(name)
            if names:
                r = self.run("imgstow", *f, "new.d88", *names, "new.d88", cwd=d)
                assert r.returncode == 0, r.stdout
            return read(os.path.join(d, "new.d88"))


def teledisk_crc(data):
    """Teledisk's CRC-16: polynomial 0xA097, preset 0, the high bit first."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0xA097 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def teledisk(d88, comment=""):
    """The disk of a D88 image (its first) as a Teledisk file, since no tool here writes one:
    every track as the D88 holds it, at 250 kbps, each sector's data raw, after the comment
    block where there is a comment; the D88 track N is cylinder N / 2, side N % 2."""
    le = lambda at, n: int.from_bytes(d88[at:at + n], "little")
    tracks = []
    for t in range(164):
        at = le(0x20 + 4 * t, 4)
        if at == 0:
            continue
        sectors = []
        for _ in range(le(at + 4, 2)):
            size = le(at + 14, 2)
            sectors.append((d88[at:at + 4], d88[at + 6] == 0x40, d88[at + 7], d88[at + 8], d88[at + 16:at + 16 + size]))
            at += 16 + size
        tracks.append((t >> 1, t & 1, sectors))
    sides = 2 if any(head for _, head, _ in tracks) else 1
    header = bytearray(b"TD\x00\x5a\x15\x00\x01" + (b"\x80" if comment else b"\x00") + b"\x00" + bytes([sides]))
    out = header + teledisk_crc(header).to_bytes(2, "little")
    if comment:
        # Its length, a date (14 March 1988 12:34:56) and its lines, each ended by a NUL.
        text = comment.encode().replace(b"\n", b"\x00") + b"\x00"
        block = len(text).to_bytes(2, "little") + bytes([88, 2, 14, 12, 34, 56]) + text
        out += teledisk_crc(block).to_bytes(2, "little") + block
    for cylinder, head, sectors in tracks:
        fm = bool(sectors) and sectors[0][1]
        track = bytes([len(sectors), cylinder, head | (0x80 if fm else 0)])
        out += track + bytes([teledisk_crc(track) & 0xFF])
        for chrn, _, deleted, status, data in sectors:
            flags = (0x04 if deleted else 0) | (0x02 if status == 0xB0 else 0)
            out += chrn + bytes([flags, teledisk_crc(data) & 0xFF])
            out += (len(data) + 1).to_bytes(2, "little") + b"\x00" + data
    return bytes(out + b"\xff\x00\x00\x00")


def with_status(image, track, record, status):
    """A D88 image with the status byte of sector `record` of D88 track `track` set."""
    out = bytearray(image)
    at = int.from_bytes(out[0x20 + 4 * track:0x24 + 4 * track], "little")
    while out[at + 2] != record:
        at += 16 + int.from_bytes(out[at + 14:at + 16], "little")
    out[at + 8] = status
    return bytes(out)
