// The library against the programs: for every case of one table, a call of the library and the
// program run on the same inputs must agree byte for byte, refusals included (the Error's message
// is the line the program prints), and calls given hostile values must still do so.
//
// Usage: node library_test.mjs SOURCE_DIR PROGRAM_DIR PAGE_DIR page|package
//   page: window.cpmdisk of the page built into PAGE_DIR (web/build), opened from disk in
//     chromium and in Firefox; and the page's size.
//   package: the package web/build made in PAGE_DIR/package, packed by `npm pack` and installed
//     from its tarball into a scratch project: imported in Node, and imported as an ES module by
//     a page served over http in chromium and in Firefox.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { isDeepStrictEqual } from "node:util";
import { BROWSERS, launch, waitFor } from "./browsers.mjs";
import { DISKDEFS, EARLY, LATE, Programs, STAMPED, inScratch, read, teledisk, withStatus, write } from "./fixtures.mjs";

const [SOURCE, PROGRAMS, PAGE] = process.argv.slice(2, 5).map((a) => resolve(a));
const MODE = process.argv[5];
if (!PAGE || !["page", "package"].includes(MODE)) {
  console.error("usage: library_test.mjs SOURCE_DIR PROGRAM_DIR PAGE_DIR page|package");
  process.exit(2);
}

const latin1 = (text) => new Uint8Array(Buffer.from(text, "latin1"));
const TEXT = latin1("Hello, CP/M\r\nsecond line\r\n\x1a\x1a\x1a");
const BOOT = latin1("\xc3\x00\x01".repeat(100));
const programs = new Programs(PROGRAMS);
const program = (name, args, cwd) => programs.run(name, args, { cwd });
const makeDisk = (...a) => programs.makeDisk(...a);
const concat = (...parts) => new Uint8Array(Buffer.concat(parts));

const WIDTH = read(join(SOURCE, "samples", "width.com"));
const FILES = [["width.com", WIDTH], ["hello.txt", TEXT]];
const DEFAULT = makeDisk(null, FILES);
const SECOND = makeDisk(null, [["other.txt", concat(...Array(50).fill(TEXT))]]);
const DISKS = {
  default: DEFAULT,
  second: SECOND,
  x1: makeDisk("x1", FILES),
  qx10: makeDisk("qx10", FILES),
  "ibm-3740": makeDisk("ibm-3740", FILES),
  my3740: makeDisk("my3740", FILES, DISKDEFS),
  set: concat(DEFAULT, SECOND, DEFAULT),
  stamped: makeDisk("s3", [["width.com", WIDTH, EARLY], ["hello.txt", TEXT, LATE]], STAMPED, ["-t", "-L", "mine"]),
  bad: new Uint8Array(1000),
  empty: makeDisk(null, []),
  x1blank: makeDisk("x1", []),
  // A raw disk of the default disk's length whose directory as a default disk makes no sense.
  foreign: Uint8Array.from({ length: 327680 }, (_, i) => (i * 7 + Math.floor(i / 251)) & 0xff),
};
inScratch((d) => {
  write(join(d, "i.d88"), DEFAULT);
  if (program("imgraw", ["i.d88", "o.img"], d).status !== 0) throw new Error("imgraw failed");
  DISKS.raw = read(join(d, "o.img"));
  // The default disk in the other containers, as imgconv writes them (ImageDisk's header line
  // with the time it was made), and as a Teledisk file.
  for (const ending of ["imd", "dsk", "hfe"]) {
    if (program("imgconv", ["i.d88", "o." + ending], d).status !== 0) throw new Error("imgconv failed");
    DISKS[ending] = read(join(d, "o." + ending));
  }
});
DISKS.td0 = teledisk(DEFAULT);
DISKS["td0-comment"] = teledisk(DEFAULT, "TD0 dump of a CP/M disk\nread in 1988");
// Cut short: a damaged ImageDisk file.
DISKS["cut-imd"] = DISKS.imd.slice(0, -100);
// An ID CRC error (D88 status 0xA0) on track 3, which ImageDisk cannot hold.
DISKS["id-error"] = withStatus(DEFAULT, 6, 2, 0xa0);

// Each case: the function, the disk (a key of DISKS), the names or files, the options.
const CASES = [
  ["dir", "default", [], {}],
  ["dir", "default", ["*.com"], { name: "mine.d88" }],
  ["dir", "x1", [], { format: "x1" }],
  ["dir", "qx10", [], {}],
  ["dir", "ibm-3740", [], {}],
  ["dir", "my3740", [], { format: "my3740", diskdefs: DISKDEFS }],
  ["dir", "set", [], { disk: 2 }],
  ["dir", "bad", [], {}],
  ["dir", "default", [], { format: "nosuch" }],
  ["dir", "default", ["nothere.txt"], {}],
  ["dir", "set", [], { disk: 9 }],
  ["dir", "stamped", [], { format: "s3", diskdefs: STAMPED, dated: true }],
  ["dir", "x1blank", [], {}],
  ["dir", "raw", [], { name: "disk.img" }],
  ["dir", "stamped", ["*.txt"], { diskdefs: STAMPED, creation: true }],
  ["dir", "default", [], { dated: true }],
  ["check", "default", [], {}],
  ["check", "set", [], {}],
  ["check", "qx10", [], { disk: 1 }],
  ["check", "my3740", [], { format: "my3740", diskdefs: DISKDEFS }],
  ["check", "bad", [], { name: "junk.d88" }],
  ["check", "x1blank", [], {}],
  ["fetch", "default", ["*.*"], {}],
  ["fetch", "default", ["hello.txt"], { text: true }],
  ["fetch", "x1", ["*.*"], { format: "x1" }],
  ["fetch", "ibm-3740", ["width.com"], {}],
  ["fetch", "set", ["*.txt"], { disk: 2 }],
  ["fetch", "default", ["nothere.txt"], {}],
  ["stow", "empty", [["a.txt", TEXT], ["b.com", WIDTH]], {}],
  ["stow", "x1", [["c.txt", TEXT]], { format: "x1" }],
  ["stow", "qx10", [["c.txt", TEXT]], {}],
  ["stow", "my3740", [["c.txt", TEXT]], { format: "my3740", diskdefs: DISKDEFS }],
  ["stow", "set", [["c.txt", TEXT]], { disk: 2 }],
  ["stow", "default", [["hello.txt", TEXT]], {}],
  ["stow", "default", [["big.bin", new Uint8Array(400000).fill(1)]], {}],
  ["stow", "bad", [["c.txt", TEXT]], { name: "junk.d88" }],
  ["stow", "x1blank", [["c.txt", TEXT]], {}],
  ["stow", "stamped", [["c.txt", TEXT, EARLY], ["d.txt", TEXT, LATE]], { format: "s3", diskdefs: STAMPED }],
  ["stow", "default", [["c.txt", TEXT, LATE]], {}],
  ["attr", "default", ["r1m1s", "*.com"], {}],
  ["attr", "stamped", ["ns", "hello.txt"], { format: "s3", diskdefs: STAMPED }],
  ["attr", "set", ["a", "other.txt"], { disk: 2 }],
  ["attr", "default", ["rq", "*.com"], {}],
  ["attr", "default", ["r", "nothere.txt"], {}],
  ["ren", "default", ["width.com", "3:new.com"], {}],
  ["ren", "stamped", ["hello.txt", "bye.txt"], { format: "s3", diskdefs: STAMPED }],
  ["ren", "default", ["*.*", "x.txt"], {}],
  ["ren", "default", ["width.com", "hello.txt"], {}],
  ["ren", "default", ["width.com", "bad*.com"], {}],
  ["erase", "default", ["hello.txt"], {}],
  ["erase", "ibm-3740", ["*.com"], { readOnly: true }],
  ["erase", "x1", ["width.com"], { format: "x1" }],
  ["erase", "set", ["other.txt"], { disk: 2 }],
  ["erase", "default", ["nothere.txt"], {}],
  ["create", null, [], {}],
  ["create", null, [], { format: "qx10", title: "MY DISK", boot: BOOT }],
  ["create", null, [], { format: "my3740", diskdefs: DISKDEFS }],
  ["create", null, [], { title: "a title far too long" }],
  ["create", null, [], { format: "s3", diskdefs: STAMPED, label: "mine" }],
  ["create", null, [], { label: "mine" }],
  ["create", null, [], { stamped: true }],
  ["toRaw", "default", [], {}],
  ["toRaw", "qx10", [], {}],
  ["toRaw", "set", [], { disk: 3 }],
  ["toRaw", "bad", [], {}],
  ["fromRaw", "raw", [], {}],
  ["fromRaw", "raw", [], { format: "x1" }],
  ["fromRaw", "bad", [], { name: "short.img" }],
  ["fromRaw", "foreign", [], { name: "zisa.img" }],
  ["fromRaw", "foreign", [], { format: "d88cpm" }],
  // Conversions: the bytes imgconv writes and the losses it says with -l, or its refusal.
  ["convert", "default", ["imd"], {}],
  ["convert", "default", ["dsk"], { name: "disk.d88" }],
  ["convert", "default", ["d88"], {}],
  ["convert", "imd", ["d88"], { name: "image.imd" }],
  ["convert", "imd", ["dsk"], { name: "image.imd" }],
  ["convert", "imd", ["imd"], { name: "image.imd" }],
  ["convert", "dsk", ["imd"], { name: "image.dsk" }],
  ["convert", "default", ["hfe"], {}],
  ["convert", "hfe", ["d88"], { name: "image.hfe" }],
  ["convert", "ibm-3740", ["hfe"], {}],
  ["convert", "td0", ["d88"], { name: "image.td0" }],
  ["convert", "td0", ["dsk"], { name: "image.td0" }],
  ["convert", "td0-comment", ["imd"], { name: "image.td0" }],
  ["convert", "set", ["d88"], {}],
  ["convert", "set", ["imd"], {}],
  ["convert", "set", ["imd"], { disk: 2 }],
  ["convert", "set", ["d88"], { disk: 3 }],
  ["convert", "set", ["dsk"], { disk: 4 }],
  ["convert", "id-error", ["imd"], {}],
  ["convert", "id-error", ["imd"], { lossy: true }],
  ["convert", "id-error", ["dsk"], {}],
  ["convert", "ibm-3740", ["dsk"], {}],
  ["convert", "ibm-3740", ["dsk"], { lossy: true }],
  ["convert", "default", ["td0"], {}],
  ["convert", "default", ["raw"], {}],
  ["convert", "default", [null], {}],
  ["convert", "bad", ["imd"], { name: "junk.d88" }],
  ["convert", "cut-imd", ["d88"], { name: "cut.imd" }],
  // Every run on the other containers, as the programs run on them: a writer keeps the
  // container its input came in, or writes D88 for a Teledisk input, which is only read.
  ["dir", "imd", [], { name: "image.imd" }],
  ["dir", "dsk", ["*.com"], { name: "image.dsk" }],
  ["dir", "td0", [], { name: "image.td0" }],
  ["dir", "hfe", [], { name: "image.hfe" }],
  ["dir", "cut-imd", [], { name: "cut.imd" }],
  ["check", "imd", [], { name: "image.imd" }],
  ["check", "td0", [], { name: "image.td0" }],
  ["check", "cut-imd", [], { name: "cut.imd" }],
  ["fetch", "imd", ["*.*"], { name: "image.imd" }],
  ["fetch", "td0", ["hello.txt"], { name: "image.td0", text: true }],
  ["stow", "imd", [["c.txt", TEXT]], { name: "image.imd" }],
  ["stow", "dsk", [["c.txt", TEXT]], { name: "image.dsk" }],
  ["stow", "td0", [["c.txt", TEXT]], { name: "image.td0" }],
  ["stow", "td0-comment", [["c.txt", TEXT]], { name: "image.td0" }],
  ["stow", "imd", [["hello.txt", TEXT]], { name: "image.imd" }],
  ["erase", "dsk", ["hello.txt"], { name: "image.dsk" }],
  ["erase", "td0", ["*.com"], { name: "image.td0" }],
  ["attr", "imd", ["r", "*.com"], { name: "image.imd" }],
  ["ren", "td0", ["width.com", "new.com"], { name: "image.td0" }],
  ["ren", "dsk", ["width.com", "2:new.com"], { name: "image.dsk" }],
  ["toRaw", "imd", [], { name: "image.imd" }],
  ["toRaw", "td0", [], { name: "image.td0" }],
  ["toRaw", "dsk", [], { name: "image.dsk" }],
];

const lines = (bytes) => {
  const all = Buffer.from(bytes).toString("utf8").split(/\r\n|\n|\r/);
  if (all.length && all[all.length - 1] === "") all.pop();
  return all;
};
const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// What the program writes and prints for the case, in the form the library gives it.
function oracle(fn, disk, args, options) {
  return inScratch((d) => {
    const name = options.name ?? "image.d88";
    if (disk) write(join(d, name), DISKS[disk]);
    if ("diskdefs" in options) write(join(d, "diskdefs"), options.diskdefs);
    const flags = [];
    if ("format" in options) flags.push("-f", options.format);
    if ("disk" in options) flags.push("-d", String(options.disk));
    if (options.text) flags.push("-t");
    if (options.readOnly) flags.push("-o");
    if (options.dated) flags.push("-l");
    if (options.creation) flags.push("-c");
    const out = join(d, "out");
    const refused = (r) => {
      const said = lines(r.stderr.length ? r.stderr : r.stdout);
      return { error: said[said.length - 1] };
    };
    const outcome = (r) => (r.status === 0 ? read(out) : refused(r));
    const text = (b) => Buffer.from(b).toString("utf8");
    switch (fn) {
      case "dir": {
        const r = program("imgdir", [...flags, name, ...args], d);
        return r.status === 0 ? text(r.stdout) : refused(r);
      }
      case "check": {
        const r = program("imgcheck", [...flags, name], d);
        return r.status !== 2 ? { status: r.status, report: text(r.stdout) } : refused(r);
      }
      case "fetch": {
        execFileSync("mkdir", [out]);
        const r = program("imgfetch", [...flags, name, ...args, out], d);
        if (r.status !== 0) return refused(r);
        // Their order is that of imgfetch to standard output, one file after another.
        const order = new Uint8Array(program("imgfetch", [...flags, name, ...args, "-"], d).stdout);
        const files = readdirSync(out).map((f) => ({ name: f, data: read(join(out, f)) })).sort(byName);
        return { files, messages: lines(r.stderr), order };
      }
      case "stow":
        for (const [n, data, modified] of args) {
          // A size: a file of that many zero bytes, sparse (imgstow reads only what it takes).
          if (typeof data === "number") {
            write(join(d, n), "");
            truncateSync(join(d, n), data);
          } else {
            write(join(d, n), data);
          }
          if (modified !== undefined) utimesSync(join(d, n), modified, modified);
        }
        return outcome(program("imgstow", [...flags, name, ...args.map((f) => f[0]), out], d));
      case "attr":
        return outcome(program("imgattr", [...flags, name, ...args, out], d));
      case "ren":
        return outcome(program("imgren", [...flags, name, ...args, out], d));
      case "erase":
        return outcome(program("imgerase", [...flags, name, ...args, out], d));
      case "create":
        if ("title" in options) flags.push("-n", options.title);
        if ("boot" in options) {
          write(join(d, "boot.bin"), options.boot);
          flags.push("-b", "boot.bin");
        }
        if (options.stamped) flags.push("-t");
        if ("label" in options) flags.push("-L", options.label);
        return outcome(program("imgnew", [...flags, out], d));
      case "toRaw":
        return outcome(program("imgraw", [...flags, name, out], d));
      case "convert": {
        const kind = args[0] ? ["-t", args[0]] : [];
        const r = program("imgconv", [...kind, ...(options.lossy ? ["-l"] : []), ...flags, name, out], d);
        return r.status === 0 ? { bytes: read(out), losses: lines(r.stderr) } : refused(r);
      }
      default:
        return outcome(program("imgraw", ["-r", ...flags, name, out], d));
    }
  });
}

// Values on their way into an environment and back, as JSON: bytes as { $b64 }, and a disk of
// DISKS (sent once) as { $disk: key }.
function encode(value) {
  if (value instanceof Uint8Array) return { $b64: Buffer.from(value.buffer, value.byteOffset, value.length).toString("base64") };
  if (Array.isArray(value)) return value.map(encode);
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, encode(v)]));
  return value;
}
const diskRef = (key) => (key ? { $disk: key } : null);

// The arguments of the library's call for the case.
function callArgs(fn, disk, args, options) {
  const image = diskRef(disk);
  const opts = encode(options);
  switch (fn) {
    case "dir": return [image, { ...opts, names: args }];
    case "check": case "toRaw": case "fromRaw": return [image, opts];
    case "create": return [opts];
    case "stow":
      return [image, args.map(([name, data, modified]) =>
        ({ name, data: encode(data), ...(modified !== undefined ? { modified: modified * 1000 } : {}) })), opts];
    case "attr": return [image, args[0], args.slice(1), opts];
    case "convert": return [image, args[0], opts];
    case "ren": return [image, args[0], args[1], opts];
    default: return [image, args, opts];
  }
}

// Runs where the library is, in a page or in Node (it is sent to a page as its source, so it
// uses nothing from outside it): one request, answered as JSON.
//   { disks }: keeps the disks for the requests after it.
//   { call: [fn, args] }: lib[fn](...args); its result, or { error } for a refusal, or
//     { thrown } for anything else thrown. A conversion gives { bytes, losses }.
//   { body, variables }: a function of `cpmdisk` and the variables with that body, run; its
//     result, or { error, type }: what was thrown and its constructor's name.
function inEnvironment(lib, request) {
  const disks = globalThis.cpmdiskTestDisks;
  const decode = (v) => {
    if (!v || typeof v !== "object") return v;
    if ("$b64" in v) return Uint8Array.from(atob(v.$b64), (c) => c.charCodeAt(0));
    if ("$disk" in v) return disks[v.$disk];
    if (Array.isArray(v)) return v.map(decode);
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, decode(x)]));
  };
  const encode = (v) => {
    if (v instanceof Uint8Array) {
      let s = "";
      for (let i = 0; i < v.length; i += 0x8000) s += String.fromCharCode.apply(null, v.subarray(i, i + 0x8000));
      return { $b64: btoa(s) };
    }
    if (Array.isArray(v)) return v.map(encode);
    if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, encode(x)]));
    return v;
  };
  if (request.disks) {
    globalThis.cpmdiskTestDisks = decode(request.disks);
    return "null";
  }
  if (request.call) {
    const [fn, args] = request.call;
    try {
      const result = lib[fn](...decode(args));
      return JSON.stringify(encode(fn === "convert" ? { bytes: result, losses: result.losses } : result));
    } catch (e) {
      if (!(e instanceof Error) || e.constructor !== Error) return JSON.stringify({ thrown: String(e) });
      return JSON.stringify({ error: e.message });
    }
  }
  const values = decode(request.variables);
  const call = new Function("cpmdisk", ...Object.keys(values), request.body);
  try {
    return JSON.stringify(encode(call(lib, ...Object.values(values))));
  } catch (e) {
    return JSON.stringify({ error: String(e && e.message), type: e && e.constructor && e.constructor.name });
  }
}

// The variables of a hostile call: the default disk, a second one, a blank one, an FM disk, a
// text file and a boot file.
const VARIABLES = { A: diskRef("default"), B: diskRef("second"), EMPTY: diskRef("empty"), FM: diskRef("ibm-3740"),
                    TEXT: encode(TEXT), BOOT: encode(BOOT) };
const notBytes = (what) => ({ type: "TypeError", error: what + " is not bytes (a Uint8Array)" });

// Calls given what is not a plain Uint8Array or a plain value, each the body of a function of
// cpmdisk and VARIABLES: it must give what the case (as in CASES) gives through the program, or
// throw the error; or give the value (of a function, made when the test starts). A conversion is
// given back as { bytes, losses }.
const HOSTILE = [
  // Getters, toString and valueOf of what the caller gives run before the call's request
  // begins: a call they make is over by then, and this one still works on its own inputs.
  ["a getter of an option makes a call",
   'return cpmdisk.erase(A, ["hello.txt"], { get title() { cpmdisk.dir(B); return undefined; } });',
   { case: ["erase", "default", ["hello.txt"], {}] }],
  ["toString of a name makes a call",
   'return cpmdisk.erase(A, [{ toString() { cpmdisk.erase(B, ["other.txt"]); return "hello.txt"; } }]);',
   { case: ["erase", "default", ["hello.txt"], {}] }],
  ["toString of a host file's name and valueOf of its time make calls",
   'return cpmdisk.stow(EMPTY, [{ name: { toString() { cpmdisk.check(B); return "c.txt"; } }, data: TEXT,' +
   " modified: { valueOf() { cpmdisk.toRaw(B); return 0; } } }]);",
   { case: ["stow", "empty", [["c.txt", TEXT]], {}] }],
  ["a getter of the format makes a call",
   'return cpmdisk.dir(A, { get format() { cpmdisk.fetch(B, ["*"]); return "d88cpm"; } });',
   { case: ["dir", "default", [], { format: "d88cpm" }] }],
  ["a getter of the boot file makes a call",
   'return cpmdisk.create({ format: "qx10", get boot() { cpmdisk.dir(A); return BOOT; } });',
   { case: ["create", null, [], { format: "qx10", boot: BOOT }] }],
  ["an element of a boot file given as an Array makes a call",
   'return cpmdisk.dir(A, { boot: new Proxy(Array.from(BOOT), { get(t, k) { if (k === "0") cpmdisk.dir(B); return t[k]; } }) });',
   { case: ["dir", "default", [], {}] }],
  ["toString of a conversion's type makes a call",
   'const r = cpmdisk.convert(A, { toString() { cpmdisk.dir(B); return "dsk"; } }); return { bytes: r, losses: r.losses };',
   { case: ["convert", "default", ["dsk"], {}] }],
  // Options are read as every call reads them, those of a class's getters too.
  ["a conversion's options of a class",
   'class Told { get lossy() { return true; } } const r = cpmdisk.convert(FM, "dsk", new Told());' +
   " return { bytes: r, losses: r.losses };",
   { case: ["convert", "ibm-3740", ["dsk"], { lossy: true }] }],
  // Bytes are a Uint8Array, or an array-like of byte values copied into one; anything whose
  // length is no whole number from 0, or whose values are no numbers, is refused.
  ["an Array of byte values", "return cpmdisk.dir(Array.from(A));", { case: ["dir", "default", [], {}] }],
  ["an image of length -1", "return cpmdisk.dir({ length: -1 });", notBytes("the image")],
  ["an image of length 2.5", "return cpmdisk.check({ length: 2.5 });", notBytes("the image")],
  ["text as the image", 'return cpmdisk.dir("text");', notBytes("the image")],
  ["a host file of length -1", 'return cpmdisk.stow(A, [{ name: "a.txt", data: { length: -1 } }]);',
   notBytes("the data of a.txt")],
  ["a boot file of length -1", "return cpmdisk.create({ boot: { length: -1 } });", notBytes("the boot file")],
  ["a BigInt64Array as the image of a view", "return cpmdisk.view(new BigInt64Array(4));", notBytes("the image")],
  // A host file is copied in only as far as imgstow reads one (the file area), however large.
  ["a host file larger than the module's memory",
   'return cpmdisk.stow(EMPTY, [{ name: "d.txt", data: TEXT }, { name: "big.bin", data: new Uint8Array(2 ** 31 + 5) },' +
   ' { name: "c.txt", data: TEXT }]);',
   { case: ["stow", "empty", [["d.txt", TEXT], ["big.bin", 2 ** 31 + 5], ["c.txt", TEXT]], {}] }],
  // Inputs together larger than the module can hold are refused, and the next call works.
  ["inputs larger than the module can hold",
   "let first;\ntry { cpmdisk.dir(new Uint8Array(1.2e9), { boot: new Uint8Array(1.0e9) }); first = \"taken\"; }\n" +
   'catch (e) { first = e.constructor.name + ": " + e.message; }\nreturn [first, cpmdisk.dir(A)];',
   () => ["Error: not enough memory for the boot file", oracle("dir", "default", [], {})]],
  // The map: one cell a block, the directory's first, and no file's on a new disk.
  ["the map of a new disk",
   "const m = cpmdisk.map(cpmdisk.create({}), {});\n" +
   'return [m.blocks[0].holder, m.files.length, m.blocks.some((b) => b.holder === "file")];',
   ["directory", 0, false]],
  // ... and on the default disk (blocks of 2K) each file's blocks as many as its K in imgdir's
  // listing, each file named as the listing names it.
  ["the map of the default disk",
   "const m = cpmdisk.map(A, {});\n" +
   'return m.blocks.filter((b) => b.holder === "file").map((b) => m.files[b.file]).sort();',
   () => oracle("dir", "default", [], {}).split("\n").map((l) => /^ *(\d+:\S+) +\d+ +(\d+)K/.exec(l)).filter(Boolean)
     .flatMap(([, name, kib]) => Array(Number(kib) / 2).fill(name)).sort()],
  // A refused view says what the file's view could tell all the same: how many disks it holds.
  ["a view of a set's disk that is not there",
   "try { cpmdisk.view(SET, { disk: 5 }); return null; } catch (e) { return [e.message, e.disks, e.format]; }",
   () => [oracle("dir", "set", [], { disk: 5 }).error, 3, ""]],
];

// Where two results differ: for bytes, their lengths and the first byte that differs.
function difference(got, want) {
  if (got && want && got.$b64 !== undefined && want.$b64 !== undefined) {
    const a = Buffer.from(got.$b64, "base64"), b = Buffer.from(want.$b64, "base64");
    let at = 0;
    while (at < Math.min(a.length, b.length) && a[at] === b[at]) ++at;
    return `got ${a.length} bytes, want ${b.length}, first difference at byte ${at}`;
  }
  return `got ${JSON.stringify(got).slice(0, 300)}, want ${JSON.stringify(want).slice(0, 300)}`;
}

// A case as its line names it: the function, the disk, a conversion's type, the options.
const label = ([fn, disk, args, options]) =>
  [fn, String(disk), ...(fn === "convert" ? [String(args[0])] : []), JSON.stringify(Object.keys(options).sort())].join(" ");

const wants = CASES.map((c) => encode(oracle(...c)));
// What each hostile call must give: a case's, through the program (its refusal as an Error's),
// or a value.
const hostileWants = HOSTILE.map(([, , expected]) => {
  if (typeof expected === "function") return encode(expected());
  if (!expected.case) return encode(expected);
  const want = encode(oracle(...expected.case));
  return want && typeof want.error === "string" ? { ...want, type: "Error" } : want;
});

// Runs every case in one environment, whose `ask` answers a request (as inEnvironment does);
// the number of cases that failed.
async function runAll(where, ask) {
  const started = Date.now();
  let failures = 0;
  const check = (what, got, want) => {
    if (isDeepStrictEqual(got, want)) {
      const said = want && typeof want === "object" && typeof want.error === "string" ? `: ${want.error}` : "";
      console.log(`ok   ${where}: ${what}${said}`);
    } else {
      ++failures;
      console.log(`FAIL ${where}: ${what}: ${difference(got, want)}`);
    }
  };
  await ask({ disks: encode({ ...DISKS }) });
  for (let i = 0; i < CASES.length; ++i) {
    const [fn, ...rest] = CASES[i];
    let want = wants[i];
    const got = JSON.parse(await ask({ call: [fn, callArgs(fn, ...rest)] }));
    // An ImageDisk header line made now holds the minute: the program made it in the minute
    // before the call, or makes it in the one after.
    if (fn === "convert" && !isDeepStrictEqual(got, want)) want = encode(oracle(...CASES[i]));
    if (fn === "fetch" && got.files) {
      got.order = encode(concat(...got.files.map((f) => Buffer.from(f.data.$b64, "base64"))));
      got.files.sort(byName);
    }
    check(label(CASES[i]), got, want);
  }
  for (let i = 0; i < HOSTILE.length; ++i) {
    const [what, body] = HOSTILE[i];
    const got = JSON.parse(await ask({ body, variables: { ...VARIABLES, SET: diskRef("set") } }));
    check(what, got, hostileWants[i]);
  }
  const seconds = (Date.now() - started) / 1000;
  console.log(`${where}: ${CASES.length + HOSTILE.length} cases, ${failures} failed, in ${seconds.toFixed(1)} s`);
  return { passed: CASES.length + HOSTILE.length - failures, failed: failures };
}

// One request to the library of a page, as window.cpmdisk.
const inPage = (page) => (request) =>
  page.evaluate(`(${inEnvironment})(window.cpmdisk, ${JSON.stringify(request)})`);

// Every case through window.cpmdisk of a page in each browser; `open(page)` loads it.
async function inBrowsers(what, open) {
  const totals = [];
  for (const engine of BROWSERS) {
    const b = await launch(engine.name);
    try {
      const page = await b.newPage();
      await open(page);
      await waitFor(() => page.evaluate("!!window.cpmdisk || !!window.cpmdiskFailed"), `${what} loading in ${engine.name}`, 30);
      const failed = await page.evaluate("window.cpmdiskFailed || null");
      if (failed) throw new Error(`${what} in ${engine.name}: ${failed}`);
      totals.push(await runAll(`${engine.name} ${what}`, inPage(page)));
    } finally {
      await b.close();
    }
  }
  return totals;
}

// The page: no larger than 250 KB with everything it loads, and window.cpmdisk in both browsers.
async function pageTests() {
  const files = readdirSync(PAGE).filter((f) => statSync(join(PAGE, f)).isFile());
  const size = files.reduce((sum, f) => sum + statSync(join(PAGE, f)).size, 0);
  const small = size < 250 * 1000;
  console.log(`${small ? "ok  " : "FAIL"} the page and what it loads take ${size} bytes (${files.join(", ")})`);
  const url = pathToFileURL(join(PAGE, "index.html")).href;
  const totals = await inBrowsers("page", async (page) => {
    await page.evaluateOnNewDocument(
      'document.addEventListener("cpmdisk-failed", (e) => { window.cpmdiskFailed = String(e.detail); });');
    await page.goto(url);
  });
  return [...totals, { passed: small ? 1 : 0, failed: small ? 0 : 1 }];
}

// What `npm pack` puts in the package's tarball, and the package installed from it into a
// scratch project: { project, tarball }.
function packAndInstall(scratch) {
  const npm = (args, cwd) => execFileSync("npm", [...args, "--cache", join(scratch, "npm-cache"), "--no-audit",
                                                  "--no-fund", "--loglevel=error"], { cwd, encoding: "utf8" });
  const source = join(PAGE, "package");
  const [listed] = JSON.parse(npm(["pack", "--dry-run", "--json"], source));
  const [packed] = JSON.parse(npm(["pack", "--json", "--pack-destination", scratch], source));
  const project = join(scratch, "project");
  execFileSync("mkdir", [project]);
  writeFileSync(join(project, "package.json"), JSON.stringify({ name: "uses-cpmdisk", private: true, type: "module" }));
  npm(["install", "--offline", join(scratch, packed.filename)], project);
  // The package imported by its name, as a project imports it.
  writeFileSync(join(project, "probe.mjs"), 'export * from "cpmdisk";\nexport { default } from "cpmdisk";\n');
  return { project, listed, packed };
}

// The package: its tarball, its types, and every case in Node and in both browsers.
async function packageTests(scratch) {
  const totals = [];
  const verdict = (ok, what) => {
    console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
    totals.push({ passed: ok ? 1 : 0, failed: ok ? 0 : 1 });
  };
  const { project, listed, packed } = packAndInstall(scratch);
  const inTarball = listed.files.map((f) => f.path).sort();
  const want = ["README.md", "copyright", "index.d.ts", "index.js", "package.json"];
  verdict(isDeepStrictEqual(inTarball, want), `the tarball holds ${inTarball.join(", ")}`);
  console.log(`the package: ${packed.filename}, ${packed.size} bytes packed, ${packed.unpackedSize} unpacked`);
  const manifest = JSON.parse(readFileSync(join(project, "node_modules", "cpmdisk", "package.json"), "utf8"));
  const version = /project\([^)]*VERSION ([0-9.]+)/.exec(readFileSync(join(SOURCE, "CMakeLists.txt"), "utf8"))[1];
  verdict(manifest.version === version && manifest.type === "module" && !manifest.dependencies,
          `package.json: version ${manifest.version}, an ES module with no dependencies`);

  const started = Date.now();
  const module = await import(pathToFileURL(join(project, "probe.mjs")).href);
  console.log(`Node: the package imported in ${Date.now() - started} ms`);
  const lib = module.default;
  const calls = Object.keys(lib).sort();
  const named = Object.keys(module).filter((k) => k !== "default").sort();
  verdict(isDeepStrictEqual(named, calls) && named.every((k) => module[k] === lib[k]),
          `its named exports are the default's calls: ${named.join(", ")}`);
  // The types: every export declared, and nothing declared that is not exported.
  const types = readFileSync(join(project, "node_modules", "cpmdisk", "index.d.ts"), "utf8");
  const declared = [...types.matchAll(/^export function (\w+)\(/gm)].map((m) => m[1]).sort();
  const inInterface = [.../export interface Cpmdisk \{([^}]*)\}/.exec(types)[1].matchAll(/(\w+): typeof (\w+);/g)]
    .filter((m) => m[1] === m[2]).map((m) => m[1]).sort();
  verdict(isDeepStrictEqual(declared, calls) && isDeepStrictEqual(inInterface, calls) &&
          /^export default cpmdisk;$/m.test(types), "index.d.ts declares every call, and the default as all of them");
  totals.push(await runAll("Node package", async (request) => inEnvironment(lib, request)));

  // A page served over http that imports the package's index.js as a module (a page opened
  // from disk may not import one); it fetches nothing else.
  const files = { "/": ["text/html", `<!doctype html><meta charset="utf-8"><title>cpmdisk</title>
<script type="module">
window.onerror = (m) => { window.cpmdiskFailed = String(m); };
import("/cpmdisk/index.js").then((m) => {
  const named = Object.keys(m).filter((k) => k !== "default");
  if (named.length !== Object.keys(m.default).length || named.some((k) => m[k] !== m.default[k]))
    window.cpmdiskFailed = "the named exports are not the default's calls";
  else window.cpmdisk = m.default;
}, (e) => { window.cpmdiskFailed = String(e); });
</script>`],
                  "/cpmdisk/index.js": ["text/javascript", readFileSync(join(project, "node_modules", "cpmdisk", "index.js"))] };
  const asked = [];
  const server = createServer((request, response) => {
    asked.push(request.url);
    const file = files[request.url];
    response.writeHead(file ? 200 : 404, { "content-type": file ? file[0] : "text/plain" });
    response.end(file ? file[1] : "");
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  try {
    const url = `http://127.0.0.1:${server.address().port}/`;
    totals.push(...await inBrowsers("module", (page) => page.goto(url)));
    const other = asked.filter((u) => !(u in files) && u !== "/favicon.ico");
    verdict(other.length === 0, `the module page fetched nothing but itself and index.js${other.length ? ": " + other : ""}`);
  } finally {
    server.close();
  }
  return totals;
}

const totals = await inScratch((scratch) => (MODE === "page" ? pageTests() : packageTests(scratch)));
const passed = totals.reduce((n, t) => n + t.passed, 0), failed = totals.reduce((n, t) => n + t.failed, 0);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
