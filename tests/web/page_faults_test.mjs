// The page as a user drives it, in chromium and in firefox: the traps it must not set (a format
// that snaps back, work thrown away by a stray drop, refusals out of sight, a damaged image that
// cannot be checked, an unbounded undo, a layout too wide or too dark to read), its contrast and
// structure under axe-core light and dark, and its use by keyboard alone.
// Usage: node page_faults_test.mjs PROGRAMS WEB (the folders of the built programs and page)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { after, describe, test } from "node:test";
import { BROWSERS, launch, waitFor } from "./browsers.mjs";

const [programs, web] = process.argv.slice(2).map((p) => resolve(p));
if (!programs || !web) throw new Error("usage: node page_faults_test.mjs PROGRAMS WEB");
const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(join(here, "node_modules/axe-core/axe.min.js"), "utf8");
const url = pathToFileURL(join(web, "index.html")).href;

// ---- Disks, made by the programs. ----
const scratch = mkdtempSync(join(tmpdir(), "cpmdisk-page-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
const at = (name) => join(scratch, name);
const run = (program, ...args) => execFileSync(join(programs, program), args, { cwd: scratch });
function hostFile(name, text) {
  writeFileSync(at(name), text);
  return name;
}
run("imgnew", "blank.d88");
run("imgstow", "blank.d88", hostFile("HELLO.TXT", "hello\r\n"), hostFile("WIDTH.COM", "x".repeat(300)), "files.d88");
run("imgattr", "files.d88", "r", "WIDTH.COM", "files.d88");
run("imgnew", "-f", "x1", "x1.d88");
// 41 files, the last read-only.
const many = [];
for (let i = 1; i <= 41; ++i) many.push(hostFile(`F${String(i).padStart(2, "0")}.TXT`, `file ${i}\r\n`));
run("imgstow", "blank.d88", ...many, "many.d88");
run("imgattr", "many.d88", "r", "F41.TXT", "many.d88");
// An image cut short: too damaged to open, though imgcheck lists its problems.
writeFileSync(at("cut.d88"), readFileSync(at("files.d88")).subarray(0, 200000));
const cutReport = (() => {
  try {
    return execFileSync(join(programs, "imgcheck"), ["cut.d88"], { cwd: scratch }).toString();
  } catch (e) {
    return e.stdout.toString();
  }
})();
// A set of two named disks.
run("imgnew", "-n", "SYSTEM", "one.d88");
run("imgnew", "-n", "WORK", "two.d88");
writeFileSync(at("set.d88"), Buffer.concat([readFileSync(at("one.d88")), readFileSync(at("two.d88"))]));
const bytes = (name) => readFileSync(at(name));

// ---- Driving the page. ----

async function ready(page) {
  await page.goto(url);
  await waitFor(() => page.evaluate(() => document.body.dataset.ready === "true"), "the page being ready", 30);
}
const steps = (page) => page.evaluate(() => Number(document.body.dataset.steps || 0));
// Runs `act` and waits for the page to answer it.
async function answered(page, act) {
  const before = await steps(page);
  await act();
  await waitFor(async () => (await steps(page)) > before, "an answer");
}
// Gives input `selector` the files [name, bytes] as a picker would, or drops them on `selector`.
function files(page, selector, list, how = "pick") {
  return page.evaluate((selector, list, how) => {
    const dt = new DataTransfer();
    for (const [name, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    const target = document.querySelector(selector);
    if (how === "pick") {
      target.files = dt.files;
      target.dispatchEvent(new Event("change", { bubbles: true }));
    } else {
      target.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, selector, list.map(([n, b]) => [n, Buffer.from(b).toString("base64")]), how);
}
const open = (page, name) => answered(page, () => files(page, "#open", [[name, bytes(name)]]));
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const isOpen = (page, id) => page.evaluate((id) => document.getElementById(id).open, id);
const rowNames = (page) => page.$$eval("#files tbody tr", (rows) => rows.map((r) => `${r.cells[1].textContent}:${r.cells[2].textContent}`));
async function dialogAnswer(page, id, button) {
  await waitFor(() => isOpen(page, id), `#${id} opening`);
  await answered(page, () => page.click(button));
}

async function axe(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ") + " " + n.failureSummary).join("; ")}`);
  });
  return found;
}

for (const engine of BROWSERS) {
  describe(engine.name, { concurrency: false }, () => {
    let b, downloads;
    const fresh = async (o = {}) => {
      if (b) await b.close();
      downloads = mkdtempSync(join(scratch, `downloads-${engine.name}-`));
      b = await launch(engine.name, Object.assign({ downloads }, o));
      const page = await b.newPage();
      await ready(page);
      return page;
    };
    after(async () => { if (b) await b.close(); });

    test("a format refused keeps the one the disk is read under, never blocks a later open, and New disk makes the format chosen", async () => {
      const page = await fresh();
      await open(page, "files.d88");
      await answered(page, () => page.select("#format", "x1"));
      assert.equal(await page.$eval("#message", (m) => m.className), "refused");
      assert.match(await text(page, "#line"), /files\.d88/);
      assert.equal(await page.$eval("#format", (s) => s.value), "");
      assert.match(await text(page, "#shown"), /format d88cpm/);
      // An image that could be x1 or fm7 asks which, with what each would list.
      await files(page, "#open", [["x1.d88", bytes("x1.d88")]]);
      await waitFor(() => isOpen(page, "format-dialog"), "the format being asked");
      const choices = await page.$$eval("input[name=format-choice]", (r) => r.map((i) => i.value));
      assert.deepEqual(choices, ["x1", "fm7"]);
      assert.match(await text(page, "#format-dialog .preview"), /0 files/);
      await page.click("input[value=x1]");
      await answered(page, () => page.click("#format-ok"));
      assert.match(await text(page, "#shown"), /^x1\.d88: disk 1 of 1, format x1/);
      // A default disk still opens after it.
      await open(page, "files.d88");
      assert.match(await text(page, "#shown"), /format d88cpm/);
      // New disk makes the format its dialog names: imgnew -f fm7's bytes.
      await page.click("#new");
      await waitFor(() => isOpen(page, "new-dialog"), "the New disk dialog");
      await page.select("#new-format", "fm7");
      await answered(page, () => page.click("#new-ok"));
      assert.match(await text(page, "#shown"), /^new\.d88: disk 1 of 1, format fm7/);
      run("imgnew", "-f", "fm7", "fm7.d88");
      await answered(page, () => page.click("#save-image"));
      await waitFor(() => existsSync(join(downloads, "new.d88")) && readFileSync(join(downloads, "new.d88")).length === bytes("fm7.d88").length, "new.d88 saved");
      assert.ok(readFileSync(join(downloads, "new.d88")).equals(bytes("fm7.d88")));
    });

    test("a drop outside the table asks before replacing a changed disk; on the map it adds; leaving warns", async () => {
      const page = await fresh();
      await open(page, "blank.d88");
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), "false");
      await answered(page, () => files(page, "#map", [["HELLO.TXT", bytes("HELLO.TXT")]], "drop"));
      assert.deepEqual(await rowNames(page), ["0:HELLO.TXT"]);
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), "true");
      // Leaving now warns.
      assert.equal(await page.evaluate(() => window.dispatchEvent(new Event("beforeunload", { cancelable: true }))), false);
      await files(page, "#disk-bar", [["files.d88", bytes("files.d88")]], "drop");
      await dialogAnswer(page, "replace-dialog", "#replace-cancel");
      assert.match(await text(page, "#shown"), /^blank\.d88/);
      assert.deepEqual(await rowNames(page), ["0:HELLO.TXT"]);
      assert.equal(await page.$eval("#undo", (u) => u.disabled), false);
      await files(page, "h1", [["files.d88", bytes("files.d88")]], "drop");
      await dialogAnswer(page, "replace-dialog", "#replace-ok");
      assert.match(await text(page, "#shown"), /^files\.d88/);
      assert.equal(await page.evaluate(() => window.dispatchEvent(new Event("beforeunload", { cancelable: true }))), true);
    });

    test("a refusal at the bottom of a long listing is said in view", async () => {
      const page = await fresh();
      await open(page, "many.d88");
      assert.equal((await rowNames(page)).length, 41);
      await page.$eval("#files tbody tr:last-child", (r) => r.scrollIntoView({ block: "end" }));
      await page.click("#files tbody tr:last-child input.choose");
      await answered(page, () => page.click("#erase"));
      const shown = await page.$eval("#message", (m) => {
        const r = m.getBoundingClientRect();
        return { cls: m.className, text: m.textContent, inside: r.top >= 0 && r.bottom <= innerHeight, y: scrollY };
      });
      assert.ok(shown.y > 0, "the page was scrolled");
      assert.equal(shown.cls, "refused");
      assert.equal(shown.text, "0:F41.TXT is read-only: allow read-only files (“read-only too”) to erase it.");
      assert.equal(await text(page, "#line"), "read-only 0:F41.TXT");
      assert.ok(shown.inside, "the message is in the window");
      const erase = await page.$eval("#erase", (e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; });
      assert.ok(erase, "the toolbar is in the window");
    });

    test("an image too damaged to open gets imgcheck's report, on opening and by Check a file", async () => {
      const page = await fresh();
      await open(page, "files.d88");
      await open(page, "cut.d88");
      assert.equal(await page.$eval("#message", (m) => m.className), "refused");
      assert.equal(await text(page, "#line"), "bad image cut.d88");
      assert.equal(await text(page, "#report"), cutReport);
      assert.match(await text(page, "#shown"), /^files\.d88/);
      await answered(page, () => page.click("#check"));
      assert.equal(await text(page, "#report"), "files.d88: clean\n");
      await answered(page, () => files(page, "#check-file", [["cut.d88", bytes("cut.d88")]]));
      assert.equal(await text(page, "#report"), cutReport);
      assert.match(await text(page, "#shown"), /^files\.d88/);
      assert.equal(cutReport.split("\n").length > 5, true);
    });

    test("undo and redo keep each change as the bytes it changed", async () => {
      const page = await fresh();
      await open(page, "blank.d88");
      const size = bytes("blank.d88").length;
      const summaries = [await text(page, "#summary")];
      for (const n of ["HELLO.TXT", "WIDTH.COM", "F01.TXT"]) {
        await answered(page, () => files(page, "#add-files", [[n, bytes(n)]]));
        summaries.push(await text(page, "#summary"));
      }
      const held = Number(await page.evaluate(() => document.body.dataset.undoBytes));
      assert.ok(held > 0 && held < size / 4, `the history holds ${held} bytes for three changes of a ${size}-byte disk`);
      for (let k = 2; k >= 0; --k) {
        await answered(page, () => page.click("#undo"));
        assert.equal(await text(page, "#summary"), summaries[k]);
      }
      assert.equal(await page.$eval("#undo", (u) => u.disabled), true);
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), "false");
      for (let k = 1; k <= 3; ++k) {
        await answered(page, () => page.click("#redo"));
        assert.equal(await text(page, "#summary"), summaries[k]);
      }
      assert.deepEqual(await rowNames(page), ["0:F01.TXT", "0:HELLO.TXT", "0:WIDTH.COM"].sort());
      await answered(page, () => page.click("#save-image"));
      await waitFor(() => existsSync(join(downloads, "blank.d88")), "blank.d88 saved");
      run("imgstow", "blank.d88", "HELLO.TXT", "WIDTH.COM", "F01.TXT", "three.d88");
      await waitFor(() => readFileSync(join(downloads, "blank.d88")).length === size, "the whole download");
      // The bytes Undo and Redo gave back are the programs' bytes (time stamps aside: the disk has none).
      assert.equal(readFileSync(join(downloads, "blank.d88")).equals(bytes("three.d88")), true);
    });

    test("undo and redo stay within their bound, dropping the oldest change and saying so", async () => {
      const page = await fresh();
      // A 16 MiB disk of a format of its own, made through New disk.
      const big = "diskdef big16\n  seclen 1024\n  tracks 160\n  sectrk 100\n  blocksize 16384\n  maxdir 512\n  skew 0\n" +
        "  boottrk 0\n  os 2.2\n  d88:cylinders 80\n  d88:heads 2\n  d88:sectors 100\nend\n";
      await answered(page, () => files(page, "#definitions", [["big.defs", Buffer.from(big)]]));
      await page.click("#new");
      await waitFor(() => isOpen(page, "new-dialog"), "the New disk dialog");
      await page.select("#new-format", "big16");
      await answered(page, () => page.click("#new-ok"));
      assert.match(await text(page, "#shown"), /format big16/);
      // Six files of 6 MiB, each erased after it: each adding holds 12 MiB of history.
      for (let k = 1; k <= 6; ++k) {
        await answered(page, () => page.evaluate((k) => {
          const data = new Uint8Array(6 << 20);
          for (let i = 0; i < data.length; ++i) data[i] = (i * 31 + k) & 255;
          const dt = new DataTransfer();
          dt.items.add(new File([data], `BIG${k}.BIN`));
          const input = document.getElementById("add-files");
          input.files = dt.files;
          input.dispatchEvent(new Event("change"));
        }, k));
        assert.equal(await page.$eval("#message", (m) => m.className), "done", await text(page, "#message"));
        if (k === 6) break;
        await page.click("#files tbody tr:first-child input.choose");
        await answered(page, () => page.click("#erase"));
      }
      assert.match(await text(page, "#message"), /^Added BIG6\.BIN\. .*The oldest change can no longer be undone: Undo keeps 64 MiB\.$/);
      const held = Number(await page.evaluate(() => document.body.dataset.undoBytes));
      assert.ok(held <= 64 << 20 && held > 48 << 20, `the history holds ${held} bytes`);
      // What is left undoes back to the first file's erasing, and no further.
      let undone = 0;
      while (!(await page.$eval("#undo", (u) => u.disabled))) {
        await answered(page, () => page.click("#undo"));
        ++undone;
      }
      assert.equal(undone, 10);
      assert.deepEqual(await rowNames(page), ["0:BIG1.BIN"]);
    });

    test("a full disk says how full; definitions loaded are listed and removed", async () => {
      const page = await fresh();
      await open(page, "blank.d88");
      writeFileSync(at("BIG.BIN"), Buffer.alloc(290 * 1024, 0x41));
      writeFileSync(at("MORE.BIN"), Buffer.alloc(40 * 1024, 0x42));
      await answered(page, () => files(page, "#add-files", [["BIG.BIN", bytes("BIG.BIN")]]));
      assert.equal(await page.$eval("#message", (m) => m.className), "done");
      await answered(page, () => files(page, "#add-files", [["MORE.BIN", bytes("MORE.BIN")]]));
      assert.equal(await text(page, "#line"), "disk no space");
      const free = /(\d+)K free/.exec(await text(page, "#summary"))[1];
      assert.equal(await text(page, "#message"), `The disk is full: ${free}K free, the file needs 40K. Erase files to make room.`);
      // A format of its own definitions, read under and then unloaded.
      const d88cpm = readFileSync(join(here, "../../share/diskdefs"), "utf8").match(/diskdef d88cpm\n[\s\S]*?\nend\n/)[0];
      await answered(page, () => files(page, "#definitions", [["mine.defs", Buffer.from(d88cpm.replace("d88cpm", "mine"))]]));
      assert.deepEqual(await page.$$eval("#definitions-list li", (l) => l.map((x) => x.firstChild.textContent)), ["mine.defs"]);
      await answered(page, () => page.select("#format", "mine"));
      assert.match(await text(page, "#shown"), /format mine$/);
      await answered(page, () => page.click("#definitions-list button.remove-definitions"));
      assert.equal(await page.$$eval("#definitions-list li", (l) => l.length), 0);
      assert.equal(await page.$$eval("#format option[value=mine]", (o) => o.length), 0);
      assert.match(await text(page, "#shown"), /format d88cpm$/);
      assert.equal(await text(page, "#message"), "Removed the definitions mine.defs.");
    });

    test("disks of a set are named", async () => {
      const page = await fresh();
      await open(page, "set.d88");
      assert.deepEqual(await page.$$eval("#disk option", (o) => o.map((x) => [x.value, x.textContent])), [["1", "1: SYSTEM"], ["2", "2: WORK"]]);
    });

    // Before a disk is open: a welcome where the listing will be, no empty table, toolbar or
    // block map; with the disk, the other way round. On a phone the toolbar keeps to one row.
    test("a welcome until a disk opens, then the listing; a phone's toolbar one row tall", async () => {
      const page = await fresh({ width: 390, height: 844 });
      const seen = () => page.evaluate(() => Object.fromEntries(["welcome", "toolbar", "files", "blocks", "map", "report-title"]
        .map((id) => [id, document.getElementById(id).getClientRects().length > 0])));
      assert.deepEqual(await seen(), { welcome: true, toolbar: false, files: false, blocks: false, map: false, "report-title": false });
      assert.match(await text(page, "#welcome"), /ImageDisk, Teledisk, Extended DSK, HFE and raw disks/);
      await open(page, "files.d88");
      assert.deepEqual(await seen(), { welcome: false, toolbar: true, files: true, blocks: true, map: true, "report-title": false });
      // Less than two buttons tall, its padding and a scroll bar included.
      const [bar, button] = await page.evaluate(() => ["toolbar", "add"].map((id) => document.getElementById(id).getBoundingClientRect().height));
      assert.ok(bar < 2 * button, `the toolbar is ${bar} px tall, a button ${button} px`);
      await answered(page, () => page.click("#check"));
      assert.equal((await seen())["report-title"], true);
    });

    for (const width of [320, 390, 1280]) {
      test(`nothing is wider than a window ${width} px wide`, async () => {
        const page = await fresh({ width, height: 800 });
        await open(page, "files.d88");
        // The page scrolls only down, and the table shows its last column whole.
        const wide = await page.evaluate(() => {
          const right = (e) => e.getBoundingClientRect().right;
          const table = document.getElementById("files"), wrap = table.parentElement;
          return { page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
                   table: Math.max(0, Math.ceil(right(table) - Math.min(right(wrap), innerWidth))) };
        });
        assert.deepEqual(wide, { page: 0, table: 0 });
      });
    }

    for (const scheme of ["light", "dark"]) {
      test(`axe-core finds no violations, ${scheme}: none open, a disk open, a dialog open`, async () => {
        const page = await fresh({ scheme });
        assert.deepEqual(await axe(page), []);
        await open(page, "files.d88");
        await answered(page, () => page.click("#check"));
        assert.deepEqual(await axe(page), []);
        await page.click("#files tbody tr:first-child input.choose");
        await page.click("#rename");
        await waitFor(() => isOpen(page, "rename-dialog"), "the rename dialog");
        assert.deepEqual(await axe(page), []);
        await page.click("#rename-cancel");
        await files(page, "#open", [["x1.d88", bytes("x1.d88")]]);
        await waitFor(() => isOpen(page, "format-dialog"), "the format being asked");
        assert.deepEqual(await axe(page), []);
      });
    }

    test("by keyboard alone: the toolbar, choosing and erasing a file, the map's blocks", async () => {
      const page = await fresh();
      await open(page, "files.d88");
      const focused = () => page.evaluate(() => {
        const e = document.activeElement;
        return e.id || e.getAttribute("aria-label") || e.tagName;
      });
      // Tab to the first file's box, choose it with Space.
      for (let k = 0; k < 40 && (await focused()) !== "choose 0:HELLO.TXT"; ++k) await page.keyboard.press("Tab");
      assert.equal(await focused(), "choose 0:HELLO.TXT");
      await page.keyboard.press(" ");
      // Back through the toolbar to Erase, every control of it in turn, with a visible focus.
      const seen = [];
      for (let k = 0; k < 30 && (await focused()) !== "add"; ++k) {
        await page.keyboard.down("Shift");
        await page.keyboard.press("Tab");
        await page.keyboard.up("Shift");
        seen.push(await focused());
        const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
        assert.notEqual(ring, "none", `${seen.at(-1)} shows its focus`);
      }
      for (const id of ["save-raw", "container", "save-image", "check", "fetch", "add", "erase", "read-only", "attributes", "rename"])
        assert.ok(seen.includes(id), `${id} is reached (${seen})`);
      for (let k = 0; k < 30 && (await focused()) !== "erase"; ++k) await page.keyboard.press("Tab");
      await answered(page, () => page.keyboard.press("Enter"));
      assert.deepEqual(await rowNames(page), ["0:WIDTH.COM"]);
      assert.equal(await text(page, "#message"), "Erased 0:HELLO.TXT.");
      // The map: a block in the tab order, the others by the arrow keys, each saying its holder.
      for (let k = 0; k < 40 && !(await page.evaluate(() => document.activeElement.dataset.block)); ++k) await page.keyboard.press("Tab");
      assert.equal(await text(page, "#block-said"), "block 0: directory");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.block), "2");
      assert.match(await text(page, "#block-said"), /^block 2: (0:WIDTH\.COM|free)$/);
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.block), "34");
      assert.equal(await page.$$eval("#map rect[tabindex='0']", (r) => r.map((x) => x.dataset.block)).then((x) => x.join()), "34");
    });
  });
}
