// The web page driven as a user drives it, in chromium and in Firefox: open an image through
// "Open image", read the table, the summary and the map, add files, erase, undo, rename, set
// attributes, check, make a new disk, and save; every download and every text the page shows
// must be what the programs write and print for the same inputs, refusals included (the
// programs' line word for word in #line, the disk unchanged).
//
// Usage: node page_test.mjs SOURCE_DIR PROGRAM_DIR PAGE_DIR
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, unlinkSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { BROWSERS, launch, waitFor } from "./browsers.mjs";
import { DISKDEFS, EARLY, LATE, Programs, STAMPED, inScratch, read, teledisk, withStatus, write } from "./fixtures.mjs";

if (process.argv.length !== 5) {
  console.error("usage: node page_test.mjs SOURCE_DIR PROGRAM_DIR PAGE_DIR");
  process.exit(2);
}
const [SOURCE, PROGRAMS, PAGE] = process.argv.slice(2, 5).map((a) => resolve(a));
const PROGRAM = new Programs(PROGRAMS);

const bytes = (text) => new TextEncoder().encode(text);
const join8 = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const repeat = (data, n) => join8(...Array(n).fill(data));
const same = (a, b) => a !== null && b !== null && Buffer.from(a).equals(Buffer.from(b));
// Fails unless `got` holds the bytes of `want`, saying where they part.
function assertSame(got, want, what = "the bytes") {
  if (same(got, want)) return;
  let at = 0;
  while (got && want && at < got.length && at < want.length && got[at] === want[at]) ++at;
  assert.fail(`${what}: ${got ? got.length : "no"} bytes, the programs' ${want ? want.length : "no"}; they differ from byte ${at}`);
}
const find = (data, text) => Buffer.from(data).indexOf(Buffer.from(text, "latin1"));

const TEXT = bytes("Hello, CP/M\r\nsecond line\r\n\x1a");
const WIDTH = read(join(SOURCE, "samples", "width.com"));

// Writes files ([name, bytes] and a modification time in seconds where one is given) in `folder`.
function place(folder, files) {
  return files.map(([name, data, modified]) => {
    const path = join(folder, name);
    write(path, data);
    if (modified !== undefined) utimesSync(path, modified, modified);
    return path;
  });
}

// Runs a program in a scratch folder holding `files`: its status, what it printed, and the bytes
// of `output` when it wrote them.
function oracle(program, args, { files = [], output = null, diskdefs = null } = {}) {
  return inScratch((d) => {
    place(d, files);
    if (diskdefs) write(join(d, "diskdefs"), diskdefs);
    const r = PROGRAM.run(program, args, { cwd: d });
    const data = output && existsSync(join(d, output)) ? read(join(d, output)) : null;
    return { status: r.status, out: r.stdout.toString(), err: r.stderr.toString(), data };
  });
}

// What a program's refusal says: its last line (where it explains several things, the last).
const said = (r) => (r.err || r.out).trim().split("\n").pop();

// imgdir -m's listing as the page shows it: the rows, the summary, and the map's lines.
function listed(image, flags = [], { diskdefs = null } = {}) {
  const r = oracle("imgdir", ["-m", ...flags, "image.d88"], { files: [["image.d88", image]], diskdefs });
  assert.equal(r.status, 0, r.err);
  const cut = r.out.indexOf("\n\n");
  const lines = r.out.slice(0, cut).split("\n");
  const rows = lines.slice(0, -1).map((line) => {
    const colon = line.indexOf(":");
    const words = line.slice(colon + 1).trim().split(/\s+/);
    return [line.slice(0, colon).trim(), words[0], words[1], words[2], words.slice(3).join(" ")];
  });
  return { rows, summary: lines[lines.length - 1], map: r.out.slice(cut + 2).replace(/\n+$/, "") };
}

// ---- The page, as a user drives it. ----

class Page {
  constructor(browser, tab, inputs, downloads) {
    Object.assign(this, { browser, tab, inputs, downloads, requests: [], errors: [] });
    tab.on("request", (r) => this.requests.push(r.url()));
    // What the page's scripts threw, to say why an action was never answered.
    tab.on("pageerror", (e) => this.errors.push(e.message));
  }

  async load(url = pathToFileURL(join(PAGE, "index.html")).href) {
    this.requests = [];
    this.errors = [];
    await this.tab.goto(url);
    await waitFor(() => this.js(() => document.body.dataset.ready === "true"), "the page being ready", 30);
  }

  js(fn, ...args) {
    return this.tab.evaluate(fn, ...args);
  }

  text(id) {
    return this.js((i) => document.getElementById(i).textContent.trim(), id);
  }

  steps() {
    return this.js(() => Number(document.body.dataset.steps || "0"));
  }

  // The dialog open, by id, or "".
  dialog() {
    return this.js(() => document.querySelector("dialog[open]")?.id || "");
  }

  // Does something the page answers in its own time; waits for the answer, or for a dialog it
  // asks first.
  async act(action) {
    const before = await this.steps();
    await action();
    await waitFor(async () => (await this.steps()) > before || (await this.dialog()) !== "", "the page's answer").catch((e) => {
      throw this.errors.length ? new Error(`${e.message}: the page threw ${this.errors.join("; ")}`) : e;
    });
  }

  // Chooses files in a file input, as a user picks them.
  async pick(id, ...files) {
    const input = await this.tab.$("#" + id);
    await input.uploadFile(...place(this.inputs, files));
  }

  async give(id, ...files) {
    await this.act(() => this.pick(id, ...files));
  }

  // Opens an image: a disk with unsaved changes is replaced (the page asks first), and where
  // the page asks which format, `format` is the answer (none expected unless given).
  async open(name, data, { format } = {}) {
    await this.give("open", [name, data]);
    for (let asked; (asked = await this.dialog()) !== "";) {
      if (asked === "replace-dialog") {
        await this.act(() => this.tab.click("#replace-ok"));
      } else if (asked === "format-dialog") {
        const offered = await this.js(() => [...document.querySelectorAll("input[name=format-choice]")].map((i) => i.value));
        assert.ok(format && offered.includes(format), `${name}: asked which format (${offered}); the test chose ${format}`);
        await this.tab.click(`input[name=format-choice][value="${format}"]`);
        await this.act(() => this.tab.click("#format-ok"));
      } else {
        assert.fail(`${name}: the page opened ${asked}`);
      }
    }
  }

  async click(id) {
    await this.act(() => this.tab.click("#" + id));
  }

  async choose(id, value) {
    await this.act(() => this.tab.select("#" + id, value));
  }

  async fill(id, text) {
    await this.js((i) => { document.getElementById(i).value = ""; }, id);
    await this.tab.type("#" + id, text);
  }

  async check(id, on) {
    if ((await this.js((i) => document.getElementById(i).checked, id)) !== on) await this.tab.click("#" + id);
  }

  // Opens a dialog with its button and waits for it.
  async ask(button, dialog) {
    await this.tab.click("#" + button);
    await waitFor(async () => (await this.dialog()) === dialog, dialog + " opening");
  }

  async rename(name) {
    await this.ask("rename", "rename-dialog");
    await this.fill("new-name", name);
    await this.click("rename-ok");
    await this.closed("rename-dialog", "rename-cancel");
  }

  async attributes(text) {
    await this.ask("attributes", "attributes-dialog");
    await this.fill("attributes-text", text);
    await this.click("attributes-ok");
    await this.closed("attributes-dialog", "attributes-cancel");
  }

  // A dialog left open by a refusal is closed with its cancel button.
  async closed(dialog, cancel) {
    if ((await this.dialog()) === dialog) await this.tab.click("#" + cancel);
    await waitFor(async () => (await this.dialog()) !== dialog, dialog + " closing");
  }

  // Sets "as" of Save image: "" (as it came), "d88", "imd", "dsk" or "hfe".
  async saveAs(container) {
    await this.tab.select("#container", container);
  }

  shown() {
    return this.text("shown");
  }

  // The programs' line of the last action.
  line() {
    return this.text("line");
  }

  // The plain message's words and its kind ("refused", "done" or "").
  message() {
    return this.js(() => {
      const m = document.getElementById("message");
      return { text: m.textContent.trim(), kind: m.classList.contains("refused") ? "refused" : m.classList.contains("done") ? "done" : "" };
    });
  }

  // The last action was refused with the programs' `line`, and said so in plain words.
  async refused(line) {
    assert.equal(await this.line(), line);
    const m = await this.message();
    assert.ok(m.kind === "refused" && m.text !== "", `message ${JSON.stringify(m)} after the refusal ${line}`);
  }

  // The last action was not refused.
  async worked() {
    const m = await this.message();
    assert.notEqual(m.kind, "refused", `refused: ${m.text} (${await this.line()})`);
  }

  // The table: [user, name, size, K, attributes] of each row, and its created and updated
  // times with `dates`.
  rows(dates = false) {
    return this.js((n) => [...document.querySelectorAll("#files tbody tr")].map((r) =>
      [...r.querySelectorAll("td")].slice(1, n).map((c) => c.textContent.trim())), dates ? 8 : 6);
  }

  // Chooses the rows of these names in the table, and no others, by their boxes.
  async chooseRows(...names) {
    for (const row of await this.tab.$$("#files tbody tr")) {
      const [name, on] = await row.evaluate((r) => [r.querySelectorAll("td")[2].textContent.trim(), r.querySelector("input.choose").checked]);
      if (names.includes(name) !== on) await (await row.$("input.choose")).click();
    }
  }

  // Clicks a save button; the files it downloads, by name.
  async saved(id, ...names) {
    const paths = names.map((n) => join(this.downloads, n));
    for (const p of paths) if (existsSync(p)) unlinkSync(p);
    await this.tab.click("#" + id);
    const out = {};
    for (const [i, p] of paths.entries()) {
      const done = () => existsSync(p) && !existsSync(p + ".crdownload") && !existsSync(p + ".part");
      let size = -1;
      // Done, and of the same size a moment later (Firefox makes the file before it fills it).
      await waitFor(() => {
        if (!done()) return false;
        const now = statSync(p).size;
        const steady = now === size;
        size = now;
        return steady;
      }, "download of " + names[i]);
      out[names[i]] = read(p);
    }
    return out;
  }

  async savedImage(name) {
    return (await this.saved("save-image", name))[name];
  }

  async showsAsImgdir(image, flags = [], options = {}) {
    const { rows, summary, map } = listed(image, flags, options);
    assert.deepEqual(await this.rows(), rows, "the table");
    assert.equal(await this.text("summary"), summary);
    assert.equal(await this.js(() => document.getElementById("map-text").textContent), map, "the map as text");
  }
}

// ---- The cases, each on a freshly loaded page. ----

// A default disk opened through "Open image": the table, summary and map are imgdir -m's; the
// map draws a cell a block, each file's blocks said by their holder.
async function openingAndReading(page) {
  const disk = PROGRAM.makeDisk(null, [["width.com", WIDTH], ["hello.txt", TEXT]]);
  await page.open("mine.d88", disk);
  await page.worked();
  await page.showsAsImgdir(disk);
  const { map } = listed(disk);
  const cells = await page.js(() => document.querySelectorAll("#map rect[data-block]").length);
  assert.ok(cells > 0 && cells === Number(map.split(/\s/)[0]), `${cells} cells`);
  // Everything the page asked for, from its loading to the open disk, came from its folder
  // (Firefox reports no file: requests, chromium does).
  const folder = pathToFileURL(PAGE).href + "/";
  assert.ok(page.requests.every((u) => u.startsWith(folder) || /^(data|blob):/.test(u)), page.requests.join(" "));
  if (page.browser.name === "chromium") assert.ok(page.requests.some((u) => u.endsWith("/page.js")), page.requests.join(" "));
  // Choosing a file marks its blocks: those its letter holds on imgdir -m's map, each said to be
  // held by it.
  await page.chooseRows("WIDTH.COM");
  const chosen = await page.js(() => [...document.querySelectorAll("#map rect.chosen")].map((r) => Number(r.dataset.block)));
  const lines = map.split("\n");
  const letter = lines.find((l) => l.endsWith(" 0:WIDTH.COM")).trim()[0];
  const held = [];
  for (const line of lines.slice(1).filter((l) => /^[ 0-9]/.test(l))) {
    const [start, cellsOf] = line.trim().split(/\s+/);
    [...(cellsOf || "")].forEach((c, i) => { if (c === letter) held.push(Number(start) + i); });
  }
  assert.ok(held.length > 0);
  assert.deepEqual(chosen, held);
  const labels = await page.js((h) => h.map((n) => document.querySelector(`#map rect[data-block="${n}"]`).getAttribute("aria-label")), held);
  assert.deepEqual(labels, held.map((n) => `block ${n}: 0:WIDTH.COM`));
}

// Add files (the picker and a drop on the table), erase the chosen files, undo: each saved image
// is the one imgstow and imgerase write.
async function addingErasingUndoing(page) {
  const disk = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  await page.open("disk.d88", disk);
  await page.give("add-files", ["a.txt", repeat(TEXT, 3)], ["b.com", WIDTH]);
  const stowed = oracle("imgstow", ["disk.d88", "a.txt", "b.com", "out.d88"],
    { files: [["disk.d88", disk], ["a.txt", repeat(TEXT, 3)], ["b.com", WIDTH]], output: "out.d88" }).data;
  assert.ok(stowed);
  const m = await page.message();
  assert.ok(m.kind === "done" && m.text !== "", `message ${JSON.stringify(m)} after adding`);
  assertSame(await page.savedImage("disk.d88"), stowed);
  await page.showsAsImgdir(stowed);

  // A drop of a file on the table adds it too.
  await page.act(() => page.js(() => {
    const t = new DataTransfer();
    t.items.add(new File([new Uint8Array([65, 66, 13, 10, 26])], "drop.txt"));
    document.getElementById("files").dispatchEvent(new DragEvent("drop", { dataTransfer: t, bubbles: true, cancelable: true }));
  }));
  const dropped = oracle("imgstow", ["disk.d88", "drop.txt", "out.d88"],
    { files: [["disk.d88", stowed], ["drop.txt", new Uint8Array([65, 66, 13, 10, 26])]], output: "out.d88" }).data;
  assertSame(await page.savedImage("disk.d88"), dropped);

  await page.chooseRows("A.TXT", "HELLO.TXT");
  await page.click("erase");
  const erased = oracle("imgerase", ["disk.d88", "0:A.TXT", "0:HELLO.TXT", "out.d88"], { files: [["disk.d88", dropped]], output: "out.d88" }).data;
  assertSame(await page.savedImage("disk.d88"), erased);
  await page.showsAsImgdir(erased);
  await page.click("undo");
  assertSame(await page.savedImage("disk.d88"), dropped);
  // Redo makes the erase again, and Undo takes it back.
  await page.click("redo");
  assertSame(await page.savedImage("disk.d88"), erased);
  await page.click("undo");
  await page.click("undo");
  await page.click("undo");
  assertSame(await page.savedImage("disk.d88"), disk);
  assert.ok(await page.js(() => document.getElementById("undo").disabled), "Undo is still enabled");

  // A read-only file is erased only with "read-only files too", as imgerase -o erases it.
  const locked = Uint8Array.from(disk);
  locked[find(locked, "\x00HELLO   TXT") + 9] |= 0x80;
  await page.open("locked.d88", locked);
  await page.chooseRows("HELLO.TXT");
  await page.click("erase");
  const refusal = oracle("imgerase", ["locked.d88", "0:HELLO.TXT", "out.d88"], { files: [["locked.d88", locked]] });
  assert.equal(refusal.status, 1);
  await page.refused((refusal.err || refusal.out).trim());
  assertSame(await page.savedImage("locked.d88"), locked);
  await page.check("read-only", true);
  await page.click("erase");
  const forced = oracle("imgerase", ["-o", "locked.d88", "0:HELLO.TXT", "out.d88"], { files: [["locked.d88", locked]], output: "out.d88" }).data;
  assertSame(await page.savedImage("locked.d88"), forced);
}

// Each refusal shows the program's line, and the disk stays as it was.
async function refusalsChangeNothing(page) {
  const disk = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  await page.open("disk.d88", disk);
  assert.equal(await page.js(() => document.getElementById("message").getAttribute("role")), "status");
  const cases = [
    ["add-files", [["hello.txt", TEXT]], "imgstow", ["disk.d88", "hello.txt", "out.d88"]],
    ["add-files", [["huge.bin", new Uint8Array(400000).fill(1)]], "imgstow", ["disk.d88", "huge.bin", "out.d88"]],
    ["open", [["junk.d88", new Uint8Array(1000)]], "imgdir", ["junk.d88"]],
  ];
  for (const [id, files, program, args] of cases) {
    await page.give(id, ...files);
    const r = oracle(program, args, { files: [["disk.d88", disk], ...files] });
    assert.notEqual(r.status, 0);
    await page.refused(said(r));
    assertSame(await page.savedImage("disk.d88"), disk, `${program} ${args}: the disk changed`);
    await page.showsAsImgdir(disk);
  }
  // A format the disk is not: imgdir -f's refusal, the select back at the format the disk is
  // read under, and the disk as it was.
  await page.choose("format", "ibm-3740");
  const r = oracle("imgdir", ["-f", "ibm-3740", "disk.d88"], { files: [["disk.d88", disk]] });
  assert.equal(r.status, 1);
  await page.refused(r.err.trim());
  assert.ok(["", "d88cpm"].includes(await page.js(() => document.getElementById("format").value)));
  await page.showsAsImgdir(disk);
  // It blocks nothing after: an X1 image opens as X1, and New disk of X1 makes imgnew -f x1's.
  const x1 = PROGRAM.makeDisk("x1", [["hello.txt", TEXT]]);
  await page.open("x1.d88", x1, { format: "x1" });
  await page.worked();
  assert.ok((await page.shown()).endsWith("format x1"), await page.shown());
  await page.showsAsImgdir(x1, ["-f", "x1"]);
  await page.ask("new", "new-dialog");
  await page.tab.select("#new-format", "x1");
  await page.click("new-ok");
  await page.closed("new-dialog", "new-cancel");
  const made = oracle("imgnew", ["-f", "x1", "new.d88"], { output: "new.d88" }).data;
  assertSame(await page.savedImage("new.d88"), made);
}

// Disk 2 of a set: shown, changed and saved with the other disks byte for byte.
async function setsAndOtherDisks(page) {
  const one = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  const two = PROGRAM.makeDisk(null, [["other.txt", repeat(TEXT, 40)]], null, ["-n", "OTHER DISK"]);
  const whole = join8(one, two, one);
  await page.open("set.d88", whole);
  // Each disk by its number and its D88 name, where it has one.
  assert.deepEqual(await page.js(() => [...document.getElementById("disk").options].map((o) => o.textContent)),
    ["1", "2: OTHER DISK", "3"]);
  await page.choose("disk", "2");
  await page.showsAsImgdir(two);
  await page.give("add-files", ["c.txt", TEXT]);
  const stowed = oracle("imgstow", ["-d", "2", "set.d88", "c.txt", "out.d88"],
    { files: [["set.d88", whole], ["c.txt", TEXT]], output: "out.d88" }).data;
  assertSame(await page.savedImage("set.d88"), stowed);
  const raw = oracle("imgraw", ["-d", "2", "set.d88", "out.img"], { files: [["set.d88", stowed]], output: "out.img" }).data;
  assertSame((await page.saved("save-raw", "set.img"))["set.img"], raw);
  // Both files of the disk, chosen by "choose all".
  await page.tab.click("#choose-all");
  assert.deepEqual(await page.js(() => [...document.querySelectorAll("#files tbody input.choose")].map((b) => b.checked)), [true, true]);
  for (const text of [[], ["-t"]]) {
    await page.check("as-text", text.length > 0);
    const got = await page.saved("fetch", "c.txt", "other.txt");
    inScratch((d) => {
      write(join(d, "set.d88"), stowed);
      mkdirSync(join(d, "out"));
      assert.equal(PROGRAM.run("imgfetch", [...text, "-d", "2", "set.d88", "*.txt", "out"], { cwd: d }).status, 0);
      for (const name of Object.keys(got)) assertSame(got[name], read(join(d, "out", name)), `${name} ${text}`);
    });
  }

  // A set whose first disk does not open (a file-area track gone from its track table): the next
  // disk is shown, with imgdir's refusal of the first.
  const broken = Uint8Array.from(whole);
  broken.fill(0, 32 + 4 * 4, 32 + 4 * 5);
  const r = oracle("imgdir", ["broken.d88"], { files: [["broken.d88", broken]] });
  assert.equal(r.status, 1);
  await page.open("broken.d88", broken);
  assert.equal(await page.line(), r.err.trim());
  const m = await page.message();
  assert.ok(m.kind === "done" && /disk 1 does not open/i.test(m.text), m.text);
  assert.equal(await page.js(() => document.getElementById("disk").value), "2");
  await page.showsAsImgdir(two);
}

// A built-in chosen by name, a format from "Definitions", and a raw disk framed under the chosen
// format: each as imgdir, imgraw -r and imgraw show and write them.
async function formatsDefinitionsRaw(page) {
  const x1 = PROGRAM.makeDisk("x1", [["hello.txt", TEXT]]);
  await page.choose("format", "x1");
  await page.open("x1.d88", x1);
  await page.showsAsImgdir(x1, ["-f", "x1"]);

  const mine = PROGRAM.makeDisk("my3740", [["width.com", WIDTH]], DISKDEFS);
  await page.give("definitions", ["diskdefs", bytes(DISKDEFS)]);
  assert.ok((await page.js(() => [...document.getElementById("format").options].map((o) => o.value))).includes("my3740"));
  assert.ok((await page.text("definitions-list")).includes("diskdefs"), await page.text("definitions-list"));
  // Under detection first: the shaped definitions take part, as ./diskdefs does for imgdir.
  await page.choose("format", "");
  await page.open("mine.d88", mine, { format: "my3740" });
  assert.ok((await page.shown()).endsWith("format my3740"), (await page.shown()) + " " + (await page.line()));
  await page.showsAsImgdir(mine, [], { diskdefs: DISKDEFS });
  await page.choose("format", "my3740");
  await page.showsAsImgdir(mine, ["-f", "my3740"], { diskdefs: DISKDEFS });

  await page.choose("format", "");
  const plain = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  const raw = oracle("imgraw", ["d.d88", "d.img"], { files: [["d.d88", plain]], output: "d.img" }).data;
  await page.open("disk.img", raw);
  await page.worked();
  const framed = oracle("imgraw", ["-r", "disk.img", "out.d88"], { files: [["disk.img", raw]], output: "out.d88" }).data;
  assertSame(await page.savedImage("disk.d88"), framed);
  assertSame((await page.saved("save-raw", "disk.img"))["disk.img"], raw);
  // A raw disk of no format's length: imgraw -r's refusal.
  const short = raw.slice(0, 1000);
  await page.open("short.img", short);
  await page.refused(oracle("imgraw", ["-r", "short.img", "out.d88"], { files: [["short.img", short]] }).err.trim());
  // One of the default disk's length whose directory as a default disk makes no sense: framed
  // only under a format chosen, as imgraw -r frames it only with -f.
  const foreign = Uint8Array.from({ length: raw.length }, (_, i) => (i * 7 + Math.floor(i / 251)) & 0xff);
  await page.open("zisa.img", foreign);
  const refusal = oracle("imgraw", ["-r", "zisa.img", "out.d88"], { files: [["zisa.img", foreign]] }).err.trim();
  assert.ok(refusal);
  await page.refused(refusal);
  // The definitions loaded are listed, and removed there: their format goes from the select.
  await page.act(() => page.tab.click("#definitions-list button.remove-definitions"));
  assert.ok(!(await page.js(() => [...document.getElementById("format").options].map((o) => o.value))).includes("my3740"));
}

// New disk of a chosen format with a boot file and a title, as imgnew writes it, and its refusal
// of a label and time stamps the format cannot keep; Check on a damaged disk shows imgcheck's
// report and marks the blocks its problems concern; "Check a file" reports on a file that does
// not open, the disk shown unchanged.
async function newDiskAndCheck(page) {
  const boot = repeat(new Uint8Array([0xc3, 0x00, 0x01]), 100);
  await page.ask("new", "new-dialog");
  assert.equal(await page.js(() => document.getElementById("new-format").value), "d88cpm");
  await page.tab.select("#new-format", "qx10");
  await page.fill("title", "MY DISK");
  await page.pick("boot", ["boot.bin", boot]);
  await page.click("new-ok");
  await page.closed("new-dialog", "new-cancel");
  const made = oracle("imgnew", ["-f", "qx10", "-n", "MY DISK", "-b", "boot.bin", "out.d88"],
    { files: [["boot.bin", boot]], output: "out.d88" }).data;
  assertSame(await page.savedImage("new.d88"), made);
  // A label and time stamps, as imgnew -L and -t take them: refused on a disk without them, the
  // disk open unchanged.
  await page.ask("new", "new-dialog");
  await page.tab.select("#new-format", "qx10");
  await page.fill("new-label", "mine");
  await page.check("stamped", true);
  await page.click("new-ok");
  const refusal = oracle("imgnew", ["-f", "qx10", "-t", "-L", "mine", "out.d88"]).err.trim();
  assert.ok(refusal);
  await page.refused(refusal);
  await page.closed("new-dialog", "new-cancel");
  assertSame(await page.savedImage("new.d88"), made);

  const disk = PROGRAM.makeDisk(null, [["a.txt", repeat(TEXT, 20)], ["b.txt", repeat(TEXT, 100)]]);
  // B.TXT's entry (the second) also claims A.TXT's first block.
  const aFirst = disk[find(disk, "\x00A       TXT") + 16];
  disk[find(disk, "\x00B       TXT") + 17] = aFirst;
  await page.open("bad.d88", disk);
  await page.click("check");
  const r = oracle("imgcheck", ["-d", "1", "bad.d88"], { files: [["bad.d88", disk]] });
  assert.equal(r.status, 1);
  assert.equal(await page.js(() => document.getElementById("report").textContent), r.out);
  assert.deepEqual(await page.js(() => [...document.querySelectorAll("#map rect.problem")].map((b) => Number(b.dataset.block))), [aFirst]);

  // A file too damaged to open: its report is imgcheck's, and the disk shown stays.
  const shown = await page.shown();
  const ruined = Uint8Array.from(disk);
  ruined.fill(0, 32 + 4 * 4, 32 + 4 * 5);
  const whole = oracle("imgcheck", ["ruined.d88"], { files: [["ruined.d88", ruined]] });
  assert.notEqual(whole.status, 0);
  await page.give("check-file", ["ruined.d88", ruined]);
  assert.equal(await page.js(() => document.getElementById("report").textContent), whole.out);
  assert.equal(await page.shown(), shown);
  assertSame(await page.savedImage("bad.d88"), disk);
}

// The same page from a static web server: it loads, a disk opens as from disk, and the page asks
// for nothing but its own files.
async function servedOverHttp(page) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
  const server = createServer((req, res) => {
    const path = join(PAGE, decodeURIComponent(new URL(req.url, "http://here").pathname));
    if (!path.startsWith(PAGE + "/") || !existsSync(path) || !statSync(path).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(path)] || "application/octet-stream" }).end(readFileSync(path));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const origin = `http://127.0.0.1:${server.address().port}/`;
    await page.load(origin + "index.html");
    const disk = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
    await page.open("disk.d88", disk);
    await page.showsAsImgdir(disk);
    assert.ok(page.requests.some((u) => u === origin + "page.js"), page.requests.join(" "));
    assert.ok(page.requests.every((u) => u.startsWith(origin) || /^(data|blob):/.test(u)), page.requests.join(" "));
  } finally {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
}

// On a disk with time stamps and a label: the table's dates and the label's line are imgdir -l's
// and -c's; files added keep their host times as imgstow stamps them; Attributes and Rename write
// what imgattr and imgren write, and refuse what they refuse.
async function datesAttributesNames(page) {
  const disk = PROGRAM.makeDisk("s3", [["width.com", WIDTH, EARLY]], STAMPED, ["-t", "-L", "mine"]);
  await page.give("definitions", ["diskdefs", bytes(STAMPED)]);
  await page.choose("format", "s3");
  await page.open("dated.d88", disk);
  await page.give("add-files", ["late.txt", TEXT, LATE]);
  const stowed = oracle("imgstow", ["-f", "s3", "dated.d88", "late.txt", "out.d88"],
    { diskdefs: STAMPED, files: [["dated.d88", disk], ["late.txt", TEXT, LATE]], output: "out.d88" }).data;
  assertSame(await page.savedImage("dated.d88"), stowed);

  const dated = (flag) => {
    const lines = oracle("imgdir", ["-f", "s3", flag, "dated.d88"], { files: [["dated.d88", stowed]], diskdefs: STAMPED }).out.split("\n");
    const times = {};
    for (const line of lines.slice(1, -2)) times[line.trim().split(/\s+/)[0].split(":")[1]] = line.slice(32).trim();
    return { label: lines[0], times };
  };
  const { label, times: updated } = dated("-l");
  const { times: created } = dated("-c");
  assert.equal(await page.js(() => document.getElementById("label").textContent), label);
  for (const [, name, , , , made, changed] of await page.rows(true)) assert.deepEqual([made, changed], [created[name], updated[name]], name);

  await page.chooseRows("LATE.TXT");
  await page.attributes("r1");
  const changed = oracle("imgattr", ["-f", "s3", "dated.d88", "r1", "0:LATE.TXT", "out.d88"],
    { diskdefs: STAMPED, files: [["dated.d88", stowed]], output: "out.d88" }).data;
  assertSame(await page.savedImage("dated.d88"), changed);
  await page.chooseRows("WIDTH.COM");
  await page.rename("3:new.com");
  const renamed = oracle("imgren", ["-f", "s3", "dated.d88", "0:WIDTH.COM", "3:new.com", "out.d88"],
    { diskdefs: STAMPED, files: [["dated.d88", changed]], output: "out.d88" }).data;
  assertSame(await page.savedImage("dated.d88"), renamed);
  await page.showsAsImgdir(renamed, ["-f", "s3"], { diskdefs: STAMPED });
  // Refused: a name in use, and attributes no file has; the disk stays as it was.
  await page.chooseRows("LATE.TXT");
  await page.rename("3:NEW.COM");
  const r = oracle("imgren", ["-f", "s3", "dated.d88", "0:LATE.TXT", "3:NEW.COM", "out.d88"],
    { diskdefs: STAMPED, files: [["dated.d88", renamed]] });
  assert.equal(r.status, 1);
  await page.refused((r.err || r.out).trim());
  await page.attributes("rx");
  await page.refused("bad attributes rx");
  assertSame(await page.savedImage("dated.d88"), renamed);
}

// imgconv ARGS... NAME out: its status, its line, and the bytes it wrote.
function conversion(name, image, args) {
  const r = oracle("imgconv", [...args, name, "out"], { files: [[name, image]], output: "out" });
  return { status: r.status, line: r.err.trim(), data: r.data };
}

// What `save` downloads, held to what `oracleRun` gives made in the same minute: an ImageDisk
// header line made now holds the time, to the minute.
async function theSameMinute(save, oracleRun) {
  const before = oracleRun();
  const got = await save();
  assert.ok(same(got, before) || same(got, oracleRun()), `${got.length} bytes, ${Buffer.from(got.slice(0, 40))}`);
}

// An ImageDisk image opened shows its files as imgdir does; Save image keeps its container, a
// change too (as imgstow writes it back), and "as" each container downloads imgconv's bytes,
// named for the container; a D88 image as ImageDisk carries the minute it was saved.
async function containersOpenedAndSaved(page) {
  const disk = PROGRAM.makeDisk(null, [["width.com", WIDTH], ["hello.txt", TEXT]]);
  const imd = conversion("disk.d88", disk, ["-t", "imd"]).data;
  await page.open("disk.imd", imd);
  await page.worked();
  assert.equal(await page.shown(), "disk.imd: disk 1 of 1, format d88cpm");
  await page.showsAsImgdir(imd);
  assertSame(await page.savedImage("disk.imd"), imd);
  for (const kind of ["imd", "dsk", "d88", "hfe"]) {
    await page.saveAs(kind);
    const want = conversion("disk.imd", imd, ["-t", kind]);
    assert.equal(want.status, 0, want.line);
    assertSame(await page.savedImage("disk." + kind), want.data, kind);
  }
  await page.saveAs("");
  await page.give("add-files", ["a.txt", repeat(TEXT, 3)]);
  const stowed = oracle("imgstow", ["disk.imd", "a.txt", "out.imd"],
    { files: [["disk.imd", imd], ["a.txt", repeat(TEXT, 3)]], output: "out.imd" }).data;
  assert.equal(Buffer.from(stowed.slice(0, 4)).toString(), "IMD ");
  assertSame(await page.savedImage("disk.imd"), stowed);
  await page.showsAsImgdir(stowed);

  await page.open("mine.d88", disk);
  await page.saveAs("imd");
  await theSameMinute(() => page.savedImage("mine.imd"), () => conversion("mine.d88", disk, ["-t", "imd"]).data);
  // An Extended DSK image too.
  const dsk = conversion("disk.d88", disk, ["-t", "dsk"]).data;
  await page.open("cpc.dsk", dsk);
  await page.showsAsImgdir(dsk);
  await page.saveAs("d88");
  assertSame(await page.savedImage("cpc.d88"), conversion("cpc.dsk", dsk, ["-t", "d88"]).data);
}

// Saving as a container that cannot hold something of the disk shows imgconv's refusal and
// downloads nothing; disk N of a set is converted alone, as imgconv -d N converts it, and as D88
// the whole set.
async function lossesRefused(page) {
  const disk = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  const damaged = withStatus(disk, 6, 2, 0xa0);
  await page.open("err.d88", damaged);
  await page.saveAs("imd");
  await page.click("save-image");
  const { status, line } = conversion("err.d88", damaged, ["-t", "imd"]);
  assert.equal(status, 1);
  assert.equal(line, "cannot keep in imd: track 3 side 0 sector 2 has an ID CRC error");
  await page.refused(line);
  // Extended DSK holds it; the refused save downloaded nothing before this one.
  await page.saveAs("dsk");
  assertSame(await page.savedImage("err.dsk"), conversion("err.d88", damaged, ["-t", "dsk"]).data);
  assert.ok(!readdirSync(page.downloads).some((n) => n.startsWith("err.imd")), readdirSync(page.downloads).join(" "));

  const other = PROGRAM.makeDisk(null, [["other.txt", repeat(TEXT, 40)]]);
  const whole = join8(disk, other, disk);
  await page.open("set.d88", whole);
  await page.choose("disk", "2");
  await page.saveAs("dsk");
  assertSame(await page.savedImage("set.dsk"), conversion("set.d88", whole, ["-t", "dsk", "-d", "2"]).data);
  await page.saveAs("d88");
  const asD88 = conversion("set.d88", whole, ["-t", "d88"]).data;
  assertSame(asD88, whole);
  assertSame(await page.savedImage("set.d88"), asD88);
}

// A Teledisk image opens and saves as it came; changed, it is a D88 image (Teledisk is only
// read) and the page names it so, as imgstow writes it, its name the comment's first line, which
// may start as a Teledisk file does; Undo gives the Teledisk file back.
async function telediskChangedAsD88(page) {
  const disk = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  const td0 = teledisk(disk, "TD0 dump of a CP/M disk\nread in 1988");
  await page.open("old.td0", td0);
  await page.worked();
  assert.ok((await page.shown()).startsWith("old.td0: "), await page.shown());
  await page.showsAsImgdir(td0);
  assertSame(await page.savedImage("old.td0"), td0);
  await page.give("add-files", ["a.txt", TEXT]);
  const stowed = oracle("imgstow", ["old.td0", "a.txt", "out"], { files: [["old.td0", td0], ["a.txt", TEXT]], output: "out" }).data;
  assert.equal(Buffer.from(stowed.slice(0, 8)).toString(), "TD0 dump");
  assert.ok((await page.shown()).startsWith("old.d88: "), await page.shown());
  assertSame(await page.savedImage("old.d88"), stowed);
  await page.click("undo");
  assert.ok((await page.shown()).startsWith("old.td0: "), await page.shown());
  assertSame(await page.savedImage("old.td0"), td0);
}

// A file named .dsk is a raw disk only when its bytes are of no container: a DSK image of a
// format not known, or one cut short, shows imgdir's line, as a raw disk named .dsk opens.
async function containersNotRawDisks(page) {
  const s3 = PROGRAM.makeDisk("s3", [], STAMPED);
  const dsk = conversion("s3.d88", s3, ["-t", "dsk"]).data;
  for (const [name, image] of [["s3.dsk", dsk], ["cut.dsk", dsk.slice(0, 20000)]]) {
    await page.open(name, image);
    const r = oracle("imgdir", [name], { files: [[name, image]] });
    assert.equal(r.status, 1);
    await page.refused(r.err.trim());
  }
  const plain = PROGRAM.makeDisk(null, [["hello.txt", TEXT]]);
  const raw = oracle("imgraw", ["d.d88", "d.img"], { files: [["d.d88", plain]], output: "d.img" }).data;
  await page.open("raw.dsk", raw);
  await page.worked();
  assert.ok((await page.shown()).endsWith("(opened as a raw disk)"), await page.shown());
}

const ALL = [openingAndReading, addingErasingUndoing, refusalsChangeNothing, setsAndOtherDisks, formatsDefinitionsRaw,
  newDiskAndCheck, datesAttributesNames, containersOpenedAndSaved, lossesRefused, telediskChangedAsD88,
  containersNotRawDisks, servedOverHttp];
// PAGE_CASES=name,name runs only those cases (while working on one).
const CASES = process.env.PAGE_CASES ? ALL.filter((c) => process.env.PAGE_CASES.split(",").includes(c.name)) : ALL;

// Every case in one browser, each on a freshly loaded page: the number that failed.
async function inBrowser(engine, scratch) {
  const inputs = join(scratch, engine.name, "in"), downloads = join(scratch, engine.name, "downloads");
  mkdirSync(inputs, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  const started = Date.now();
  const browser = await launch(engine.name, { downloads });
  let failures = 0;
  try {
    const page = new Page(browser, await browser.newPage(), inputs, downloads);
    for (const test of CASES) {
      try {
        await page.load();
        await test(page);
        console.log(`ok   ${engine.name} ${test.name}`);
      } catch (e) {
        ++failures;
        console.log(`FAIL ${engine.name} ${test.name}\n${e.stack}`);
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`${engine.name}: ${CASES.length} cases, ${failures} failed, ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return failures;
}

const scratch = mkdtempSync(join(tmpdir(), "cpmdisk-page-"));
let failed = 0;
try {
  for (const engine of BROWSERS) failed += await inBrowser(engine, scratch);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
