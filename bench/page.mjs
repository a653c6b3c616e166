// Measures the page as a user meets it, in chromium and in firefox (tests/web/browsers.mjs):
//   - the time from the start of navigation to the page being ready (its own record, readyAt);
//   - a set of 16 default disks: the time to open it through "Open image" (until the page has
//     answered) and to switch disks through the "Disk" select (the handler draws at once);
//   - the memory of the browser (every process of it, proportional set size) with a 16 MiB image open,
//     before and after 60 changes to it (files added through the toolbar), and what the page's
//     Undo and Redo hold then.
// A measurement to run by hand on a quiet machine, not a test. Needs the programs built and the
// page built (web/build OUT), and tools/deps run once for the drivers.
// Usage: node bench/page.mjs PROGRAMS WEB
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { BROWSERS, launch, waitFor } from "../tests/web/browsers.mjs";

const [programs, web] = process.argv.slice(2).map((p) => resolve(p));
if (!programs || !web) throw new Error("usage: node bench/page.mjs PROGRAMS WEB");
const url = pathToFileURL(join(web, "index.html")).href;
const LOADS = 7, SWITCH_PASSES = 3, CHANGES = 60, DISKS = 16;

const work = mkdtempSync(join(tmpdir(), "cpmdisk-bench-"));
const run = (program, ...args) => execFileSync(join(programs, program), args, { cwd: work });
const pattern = (size, seed) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 131 + seed * 17 + (i >> 8)) & 0xff));

// The set: disk N holds N + 1 files. The big image: a format of 16 MiB, from definitions.
run("imgnew", "blank.d88");
const disks = [];
for (let n = 1; n <= DISKS; ++n) {
  const names = [];
  for (let k = 1; k <= n + 1; ++k) {
    names.push(`f${n}-${k}.bin`);
    writeFileSync(join(work, names.at(-1)), pattern(900 * k, n * 31 + k));
  }
  run("imgstow", "blank.d88", ...names, "one.d88");
  disks.push(readFileSync(join(work, "one.d88")));
}
const set = Buffer.concat(disks);
const definitions = `diskdef big16
  seclen 1024
  tracks 160
  sectrk 100
  blocksize 16384
  maxdir 512
  skew 0
  boottrk 0
  os 2.2
  d88:cylinders 80
  d88:heads 2
  d88:sectors 100
end
`;
writeFileSync(join(work, "diskdefs"), definitions);
run("imgnew", "-f", "big16", "big.d88");
const big = readFileSync(join(work, "big.d88"));

// The memory of process `pid` and all its descendants, in MB: each one's proportional set size
// (its own pages, and its share of those it shares), so that shared pages count once.
function treeMB(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone
    }
  }
  let kb = 0;
  const walk = (p) => {
    try {
      const m = /Pss:\s+(\d+)/.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {
      // gone
    }
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return Math.round(kb / 1024);
}

// Gives input `id` the files [name, bytes] as a picker would, and the ms until the page answered.
const pick = (page, id, list) => page.evaluate(async (id, list) => {
  const dt = new DataTransfer();
  for (const [name, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
  const before = document.body.dataset.steps;
  const answered = new Promise((r) => {
    const o = new MutationObserver(() => { if (document.body.dataset.steps !== before) { o.disconnect(); r(); } });
    o.observe(document.body, { attributes: true, attributeFilter: ["data-steps"] });
  });
  const input = document.getElementById(id);
  input.files = dt.files;
  const start = performance.now();
  input.dispatchEvent(new Event("change"));
  await answered;
  return performance.now() - start;
}, id, list.map(([n, b]) => [n, Buffer.from(b).toString("base64")]));

const median = (v) => { v = v.slice().sort((a, b) => a - b); return v[Math.floor(v.length / 2)]; };
const ms = (x) => x.toFixed(1) + " ms";

for (const engine of BROWSERS) {
  let b = await launch(engine.name);
  let page = await b.newPage();
  const ready = [];
  for (let k = 0; k < LOADS; ++k) {
    await page.goto(url);
    await waitFor(() => page.evaluate(() => document.body.dataset.ready === "true"), "ready", 30);
    ready.push(Number(await page.evaluate(() => document.body.dataset.readyAt)));
  }
  const opens = [];
  for (let k = 0; k < 5; ++k) opens.push(await pick(page, "open", [["set.d88", set]]));
  const switches = await page.evaluate((passes) => {
    const select = document.getElementById("disk"), out = [];
    for (let p = 0; p < passes; ++p)
      for (let n = 2; n <= select.options.length + 1; ++n) {
        select.value = String(n > select.options.length ? 1 : n);
        const start = performance.now();
        select.dispatchEvent(new Event("change"));
        void document.body.offsetHeight;
        out.push(performance.now() - start);
      }
    return out;
  }, SWITCH_PASSES);

  // The memory in a browser of its own, the page loaded once.
  await b.close();
  b = await launch(engine.name);
  page = await b.newPage();
  await page.goto(url);
  await waitFor(() => page.evaluate(() => document.body.dataset.ready === "true"), "ready", 30);
  // (An older page took the files to add in #add itself.)
  const adding = (await page.$("#add-files")) ? "add-files" : "add";
  await pick(page, "definitions", [["diskdefs", Buffer.from(definitions)]]);
  await pick(page, "open", [["big.d88", big]]);
  const shown = await page.$eval("#shown", (e) => e.textContent);
  await new Promise((r) => setTimeout(r, 2000));
  const pid = b.browser.process().pid;
  const before = treeMB(pid);
  const times = [];
  for (let k = 1; k <= CHANGES; ++k) times.push(await pick(page, adding, [[`F${k}.BIN`, pattern(40 * 1024, k)]]));
  await new Promise((r) => setTimeout(r, 2000));
  const afterMB = treeMB(pid);
  const state = await page.evaluate(() => ({ undo: document.body.dataset.undoBytes, message: (document.getElementById("message") || {}).textContent,
                                             summary: document.getElementById("summary").textContent }));
  console.log(`${engine.name}:
  ready: median ${ms(median(ready))} of ${LOADS} loads
  16-disk set: open median ${ms(median(opens))}, switch median ${ms(median(switches))} (max ${ms(Math.max(...switches))})
  ${shown}: browser ${before} MB before, ${afterMB} MB after ${CHANGES} changes (median ${ms(median(times))} a change);
    undo holds ${state.undo ? (Number(state.undo) / 1024).toFixed(0) + " KiB" : "(not said)"}; ${state.summary}`);
  await b.close();
}
rmSync(work, { recursive: true, force: true });
