// What the browser tests share: the built programs run on files in a scratch folder, disks made
// by imgnew and imgstow, the definitions the tests give as text, and a Teledisk writer of the
// tests' own (no tool here writes one).
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The definitions the browser tests give as definitions text: a shaped one of the user's own,
// and one of os 3 whose disks keep time stamps and a label (imgnew -t -L).
export const DISKDEFS = `diskdef my3740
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
`;

export const STAMPED = `diskdef s3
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
`;

// Host modification times, as seconds since 1970: 1984-03-05 and 2031-11-20, each at some minute.
export const EARLY = 447_300_000;
export const LATE = 1_952_999_940;

export const read = (path) => new Uint8Array(readFileSync(path));
export const write = (path, data) => writeFileSync(path, data);

// A scratch folder for the length of fn(folder), removed after it (fn may be async).
export function inScratch(fn) {
  const folder = mkdtempSync(join(tmpdir(), "cpmdisk-test-"));
  let async = false;
  try {
    const result = fn(folder);
    if (result && typeof result.then === "function") {
      async = true;
      return result.finally(() => rmSync(folder, { recursive: true, force: true }));
    }
    return result;
  } finally {
    if (!async) rmSync(folder, { recursive: true, force: true });
  }
}

// The built programs, run in a folder.
export class Programs {
  constructor(folder) {
    this.folder = folder;
  }

  // Runs program `name` with `args` in folder `cwd`: { status, stdout, stderr }, the outputs as
  // bytes (Buffers).
  run(name, args, { cwd } = {}) {
    const r = spawnSync(join(this.folder, name), args, { cwd, maxBuffer: 1 << 30 });
    if (r.error) throw r.error;
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
  }

  // A new disk of the format (default: d88cpm) holding the files ([name, bytes] and the host
  // file's modification time in seconds where one is given), made by imgnew (with `newFlags`)
  // and imgstow.
  makeDisk(format, files, diskdefs = null, newFlags = []) {
    return inScratch((d) => {
      if (diskdefs) write(join(d, "diskdefs"), diskdefs);
      const f = format ? ["-f", format] : [];
      const made = this.run("imgnew", [...f, ...newFlags, "new.d88"], { cwd: d });
      if (made.status !== 0) throw new Error("imgnew failed: " + made.stderr);
      const names = [];
      for (const [name, data, modified] of files) {
        write(join(d, name), data);
        if (modified !== undefined) utimesSync(join(d, name), modified, modified);
        names.push(name);
      }
      if (names.length) {
        const r = this.run("imgstow", [...f, "new.d88", ...names, "new.d88"], { cwd: d });
        if (r.status !== 0) throw new Error("imgstow failed: " + r.stdout + r.stderr);
      }
      return read(join(d, "new.d88"));
    });
  }
}

// Teledisk's CRC-16: polynomial 0xA097, preset 0, the high bit first.
export function telediskCrc(data) {
  let crc = 0;
  for (const b of data) {
    crc ^= b << 8;
    for (let i = 0; i < 8; ++i) crc = (crc & 0x8000 ? (crc << 1) ^ 0xa097 : crc << 1) & 0xffff;
  }
  return crc;
}

const le16 = (n) => [n & 0xff, (n >> 8) & 0xff];

// The disk of a D88 image (its first) as a Teledisk file: every track as the D88 holds it, at
// 250 kbps, each sector's data raw, after the comment block where there is a comment; the D88
// track N is cylinder N / 2, side N % 2.
export function teledisk(d88, comment = "") {
  const le = (at, n) => {
    let v = 0;
    for (let i = n - 1; i >= 0; --i) v = v * 256 + d88[at + i];
    return v;
  };
  const tracks = [];
  for (let t = 0; t < 164; ++t) {
    let at = le(0x20 + 4 * t, 4);
    if (at === 0) continue;
    const sectors = [];
    for (let s = 0, count = le(at + 4, 2); s < count; ++s) {
      const size = le(at + 14, 2);
      sectors.push({ chrn: d88.slice(at, at + 4), fm: d88[at + 6] === 0x40, deleted: d88[at + 7], status: d88[at + 8],
                     data: d88.slice(at + 16, at + 16 + size) });
      at += 16 + size;
    }
    tracks.push({ cylinder: t >> 1, head: t & 1, sectors });
  }
  const sides = tracks.some((t) => t.head) ? 2 : 1;
  const out = [];
  const header = [0x54, 0x44, 0x00, 0x5a, 0x15, 0x00, 0x01, comment ? 0x80 : 0x00, 0x00, sides];
  out.push(...header, ...le16(telediskCrc(header)));
  if (comment) {
    // Its length, a date (14 March 1988 12:34:56) and its lines, each ended by a NUL.
    const text = [...new TextEncoder().encode(comment)].map((b) => (b === 0x0a ? 0 : b));
    text.push(0);
    const block = [...le16(text.length), 88, 2, 14, 12, 34, 56, ...text];
    out.push(...le16(telediskCrc(block)), ...block);
  }
  for (const { cylinder, head, sectors } of tracks) {
    const fm = sectors.length > 0 && sectors[0].fm;
    const track = [sectors.length, cylinder, head | (fm ? 0x80 : 0)];
    out.push(...track, telediskCrc(track) & 0xff);
    for (const { chrn, deleted, status, data } of sectors) {
      const flags = (deleted ? 0x04 : 0) | (status === 0xb0 ? 0x02 : 0);
      out.push(...chrn, flags, telediskCrc(data) & 0xff, ...le16(data.length + 1), 0x00);
      for (const b of data) out.push(b);
    }
  }
  out.push(0xff, 0x00, 0x00, 0x00);
  return Uint8Array.from(out);
}

// A D88 image with the status byte of sector `record` of D88 track `track` set.
export function withStatus(image, track, record, status) {
  const out = Uint8Array.from(image);
  const view = new DataView(out.buffer);
  let at = view.getUint32(0x20 + 4 * track, true);
  while (out[at + 2] !== record) at += 16 + view.getUint16(at + 14, true);
  out[at + 8] = status;
  return out;
}
