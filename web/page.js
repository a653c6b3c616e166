// The page: one disk file at a time (a D88 image, a set of them, or a raw disk framed as a
// D88 image), shown as a table of its files and a map of its blocks, changed and saved through
// window.cpmdisk. Every result and every refusal is the library's, so the programs'; the page
// only keeps the file, asks, and draws. A refused change leaves the file as it was.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const SVG = "http://www.w3.org/2000/svg";
  const CELL = 12, GAP = 2, ACROSS = 32;
  const RAW_NAME = /\.(img|ima|dsk|raw|bin)$/i;

  // What the page holds: the whole file, the name it was opened under, which disk of it is
  // shown, the definitions text opened, what the library said of the shown disk, the files
  // chosen in the table (by index), and the files as they were before each change.
  const page = {
    file: null,
    name: "image.d88",
    raw: false,
    disk: 1,
    diskdefs: undefined,
    view: null,
    chosen: new Set(),
    undo: [],
  };

  const ready = () => !!window.cpmdisk;

  function options(extra) {
    const o = { name: page.name, disk: page.disk };
    if ($("format").value) o.format = $("format").value;
    if (page.diskdefs !== undefined) o.diskdefs = page.diskdefs;
    return Object.assign(o, extra || {});
  }

  // Shows a refusal (or clears it). Every action ends here, so the count it keeps tells a
  // script driving the page that the action it started is done.
  let steps = 0;
  function say(message) {
    $("alert").textContent = message || "";
    document.body.dataset.steps = String(++steps);
  }

  // Runs `step`, which throws the library's Error on a refusal: shows its line and gives false.
  function attempt(step) {
    try {
      step();
      return true;
    } catch (e) {
      say(e instanceof Error ? e.message : String(e));
      return false;
    }
  }

  // ---- Showing a disk. ----

  // Shows disk `disk` of `file` as `state` says, and only then makes it the page's; throws the
  // library's refusal, the page unchanged.
  function show(file, state) {
    const saved = Object.assign({}, page);
    Object.assign(page, state, { file });
    let view;
    try {
      view = window.cpmdisk.view(file, options());
    } catch (e) {
      Object.assign(page, saved);
      throw e;
    }
    page.view = view;
    page.chosen = new Set();
    draw();
  }

  function draw() {
    const v = page.view;
    say("");
    $("report").textContent = "";
    const disks = $("disk");
    disks.replaceChildren();
    for (let n = 1; n <= v.disks; ++n) disks.add(new Option(String(n), String(n), false, n === page.disk));
    $("shown").textContent = `${page.name}: disk ${page.disk} of ${v.disks}, format ${v.format}` +
      (page.raw ? " (opened as a raw disk)" : "");
    $("summary").textContent = v.summary;
    $("label").textContent = v.label;
    drawTable(v);
    drawMap(v);
    $("map-text").textContent = v.mapLines.join("\n");
    enable();
  }

  function drawTable(v) {
    const body = $("files").tBodies[0];
    body.replaceChildren();
    // The date columns where the disk can hold dates, or a file has one.
    $("files").classList.toggle("undated", !v.dated && !v.files.some((f) => f.created || f.updated));
    v.files.forEach((f, i) => {
      const row = body.insertRow();
      row.dataset.index = String(i);
      const box = document.createElement("input");
      box.type = "checkbox";
      box.setAttribute("aria-label", `choose ${f.user}:${f.name}`);
      box.addEventListener("change", () => choose(i, box.checked));
      row.insertCell().append(box);
      for (const [text, cls] of [[f.user, ""], [f.name, "name"], [f.size, "number"], [f.kib + "K", "number"], [f.attributes, ""],
                                 [f.created, "date"], [f.updated, "date"]]) {
        const cell = row.insertCell();
        cell.textContent = String(text);
        if (cls) cell.className = cls;
      }
      row.cells[2].prepend(swatch(fileColour(i)));
      row.addEventListener("click", (e) => {
        if (e.target === box) return;
        box.checked = !box.checked;
        choose(i, box.checked);
      });
    });
  }

  function choose(i, on) {
    if (on) page.chosen.add(i); else page.chosen.delete(i);
    $("files").tBodies[0].rows[i].classList.toggle("chosen", on);
    for (const cell of document.querySelectorAll(`#map rect[data-file="${i}"]`)) cell.classList.toggle("chosen", on);
    enable();
  }

  // A file's colour on the map: hues spread by the golden angle, so neighbours differ.
  const fileColour = (i) => `hsl(${(i * 137.508 + 200) % 360} 65% 55%)`;

  function swatch(colour, cls) {
    const s = document.createElement("span");
    s.className = "swatch" + (cls ? " " + cls : "");
    if (colour) s.style.background = colour;
    s.setAttribute("aria-hidden", "true");
    return s;
  }

  const HOLDERS = {
    directory: "directory", free: "free", unusable: "never allocated", damaged: "damaged", "bad-sector": "bad sector",
  };

  function drawMap(v) {
    const count = v.blocks.length;
    const rows = Math.ceil(count / ACROSS);
    const top = v.systemBytes > 0 ? CELL + 2 * GAP : 0;
    const width = ACROSS * (CELL + GAP);
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", `0 0 ${width} ${top + rows * (CELL + GAP)}`);
    svg.setAttribute("width", String(width));
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", `block map: ${count} blocks; the text alternative is under "The map as text"`);
    if (v.systemBytes > 0) {
      const r = document.createElementNS(SVG, "rect");
      Object.entries({ x: 0, y: 0, width: width - GAP, height: CELL, class: "system" }).forEach(([k, x]) => r.setAttribute(k, x));
      const t = document.createElementNS(SVG, "title");
      t.textContent = `system tracks: ${v.systemBytes} bytes`;
      r.append(t);
      svg.append(r);
    }
    v.blocks.forEach((b, n) => {
      const r = document.createElementNS(SVG, "rect");
      r.setAttribute("x", String((n % ACROSS) * (CELL + GAP)));
      r.setAttribute("y", String(top + Math.floor(n / ACROSS) * (CELL + GAP)));
      r.setAttribute("width", String(CELL));
      r.setAttribute("height", String(CELL));
      r.setAttribute("class", b.holder);
      r.dataset.block = String(n);
      if (b.file >= 0) {
        r.dataset.file = String(b.file);
        if (b.holder === "file") r.style.fill = fileColour(b.file);
      }
      const t = document.createElementNS(SVG, "title");
      const f = b.file >= 0 ? v.files[b.file] : null;
      t.textContent = `block ${n}: ` + (f ? `${f.user}:${f.name}` + (b.holder === "file" ? "" : `, ${HOLDERS[b.holder]}`) : HOLDERS[b.holder]);
      r.append(t);
      svg.append(r);
    });
    $("map").replaceChildren(svg);

    const key = $("key");
    key.replaceChildren();
    const item = (s, text) => { const li = document.createElement("li"); li.append(s, text); key.append(li); };
    if (v.systemBytes > 0) item(swatch(null, "system"), "system tracks");
    const seen = new Set(v.blocks.map((b) => b.holder));
    for (const h of ["directory", "free", "unusable", "damaged", "bad-sector"])
      if (seen.has(h)) item(swatch(null, h), HOLDERS[h]);
    v.files.forEach((f, i) => item(swatch(fileColour(i)), `${f.user}:${f.name}`));
  }

  // ---- Opening. ----

  const bytesOf = (file) => file.arrayBuffer().then((b) => new Uint8Array(b));

  // Whether the library's refusal of a file as an image says its bytes are of no container.
  const noImage = (refusal, name) => refusal.message.startsWith(name + " is not a D88 image");

  // An image, a set, or a raw disk of the chosen format (the default disk's, with detection).
  // What does not open as either shows the raw disk's refusal where its name says it is one and
  // its bytes are of no container (a .dsk file may be either), else the image's.
  async function openImage(file) {
    const bytes = await bytesOf(file);
    const state = { name: file.name, disk: 1, raw: false, undo: [] };
    try {
      show(bytes, state);
    } catch (asImage) {
      // A set whose first disk does not open: the first of the others that does, and why not.
      for (let n = 2; n <= (asImage.disks || 1); ++n) {
        try {
          show(bytes, Object.assign(state, { disk: n }));
          say(`disk 1: ${asImage.message}`);
          return;
        } catch {
          // not this one either
        }
      }
      let framed;
      try {
        framed = window.cpmdisk.fromRaw(bytes, options({ name: file.name }));
      } catch (asRaw) {
        say((RAW_NAME.test(file.name) && noImage(asImage, file.name) ? asRaw : asImage).message);
        return;
      }
      attempt(() => show(framed, Object.assign(state, { raw: true, disk: 1 })));
    }
  }

  function fillFormats(keep) {
    const select = $("format");
    select.replaceChildren(new Option("detect", ""));
    for (const name of window.cpmdisk.formats(page.diskdefs === undefined ? {} : { diskdefs: page.diskdefs }))
      select.add(new Option(name, name));
    select.value = keep;
    if (select.value !== keep) select.value = "";
  }

  // ---- Changing. ----

  // Makes `file` the page's after a change, keeping the file before it for Undo.
  function changed(file, state) {
    const before = { file: page.file, name: page.name, disk: page.disk, raw: page.raw };
    const undo = page.file ? page.undo.concat([before]) : page.undo;
    // A Teledisk image is only read: a change to one comes back as D88, and is named so. (Its
    // bytes cannot tell: a D88 image's name, a Teledisk comment's first line, may start "TD".)
    const renamed = /\.td0$/i.test(page.name) ? { name: stem(page.name) + ".d88" } : {};
    show(file, Object.assign({ undo }, renamed, state || {}));
  }

  async function addFiles(list) {
    if (!page.file || list.length === 0) return;
    const files = [];
    for (const f of list) files.push({ name: f.name, data: await bytesOf(f), modified: f.lastModified });
    attempt(() => changed(window.cpmdisk.stow(page.file, files, options())));
  }

  // Patterns for the chosen files, each picking that file alone.
  function chosenPatterns() {
    const out = [];
    for (const i of [...page.chosen].sort((a, b) => a - b)) {
      const f = page.view.files[i];
      if (!f.pattern) throw new Error(`${f.user}:${f.name}: no name picks this file alone`);
      out.push(f.pattern);
    }
    return out;
  }

  // ---- Saving. ----

  function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  const stem = (name) => name.replace(/\.[^.]*$/, "");

  // ---- Checking. ----

  function check() {
    const m = window.cpmdisk.marks(page.file, options());
    const report = $("report");
    report.replaceChildren();
    for (const cell of document.querySelectorAll("#map rect.problem")) cell.classList.remove("problem");
    const lines = m.report.replace(/\n$/, "").split("\n");
    lines.forEach((line, i) => {
      const span = document.createElement("span");
      span.textContent = line + "\n";
      const blocks = m.blocks[i] || [];
      if (blocks.length) {
        span.className = "marked";
        span.title = "block " + blocks.join(", ");
      }
      for (const b of blocks) {
        const cell = document.querySelector(`#map rect[data-block="${b}"]`);
        if (cell) cell.classList.add("problem");
      }
      report.append(span);
    });
    say("");
  }

  // ---- The controls. ----

  function enable() {
    const open = !!page.file;
    for (const id of ["add", "save-image", "save-raw", "check", "disk"]) $(id).disabled = !open;
    $("erase").disabled = $("save-files").disabled = $("set-attributes").disabled = !open || page.chosen.size === 0;
    $("rename").disabled = !open || page.chosen.size !== 1;
    $("undo").disabled = page.undo.length === 0;
  }

  function start() {
    fillFormats("");
    $("open").addEventListener("change", (e) => { if (e.target.files[0]) openImage(e.target.files[0]); e.target.value = ""; });
    $("definitions").addEventListener("change", async (e) => {
      const f = e.target.files[0];
      e.target.value = "";
      if (!f) return;
      const before = page.diskdefs, keep = $("format").value;
      page.diskdefs = new TextDecoder().decode(await bytesOf(f));
      try {
        fillFormats(keep);
        if (page.file) show(page.file, {});
        else say("");
      } catch (err) {
        page.diskdefs = before;
        fillFormats(keep);
        say(err.message);
      }
    });
    let formatBefore = "";
    $("format").addEventListener("focus", () => { formatBefore = $("format").value; });
    $("format").addEventListener("change", () => {
      if (!page.file) return say("");
      if (!attempt(() => show(page.file, {}))) $("format").value = formatBefore;
      formatBefore = $("format").value;
    });
    $("disk").addEventListener("change", () => {
      const n = Number($("disk").value);
      if (!attempt(() => show(page.file, { disk: n }))) $("disk").value = String(page.disk);
    });
    $("add").addEventListener("change", async (e) => { await addFiles([...e.target.files]); e.target.value = ""; });
    $("erase").addEventListener("click", () => attempt(() =>
      changed(window.cpmdisk.erase(page.file, chosenPatterns(), options({ readOnly: $("read-only").checked })))));
    $("set-attributes").addEventListener("click", () => attempt(() =>
      changed(window.cpmdisk.attr(page.file, $("attributes").value, chosenPatterns(), options()))));
    $("rename").addEventListener("click", () => attempt(() =>
      changed(window.cpmdisk.ren(page.file, chosenPatterns()[0], $("new-name").value, options()))));
    $("undo").addEventListener("click", () => {
      const last = page.undo[page.undo.length - 1];
      if (last) attempt(() => show(last.file, { name: last.name, disk: last.disk, raw: last.raw, undo: page.undo.slice(0, -1) }));
    });
    $("new").addEventListener("click", async () => {
      const o = options();
      delete o.disk;
      if ($("title").value !== "") o.title = $("title").value;
      if ($("stamped").checked) o.stamped = true;
      if ($("new-label").value !== "") o.label = $("new-label").value;
      const boot = $("boot").files[0];
      if (boot) o.boot = await bytesOf(boot);
      attempt(() => changed(window.cpmdisk.create(o), { name: "new.d88", disk: 1, raw: false }));
    });
    // In the container it came in, or converted as imgconv converts it, refused where the
    // container chosen cannot hold something of the disk.
    const endings = { d88: ".d88", imd: ".imd", dsk: ".dsk", hfe: ".hfe" };
    $("save-image").addEventListener("click", () => attempt(() => {
      const type = $("container").value;
      if (!type) download(page.file, page.raw ? stem(page.name) + ".d88" : page.name);
      // D88 holds a whole set; the others one disk, the one shown.
      else download(window.cpmdisk.convert(page.file, type, options(type === "d88" ? { disk: undefined } : {})),
                    stem(page.name) + endings[type]);
    }));
    $("save-raw").addEventListener("click", () =>
      attempt(() => download(window.cpmdisk.toRaw(page.file, options()), page.raw ? page.name : stem(page.name) + ".img")));
    $("save-files").addEventListener("click", () => attempt(() => {
      const got = window.cpmdisk.fetch(page.file, chosenPatterns(), options({ text: $("as-text").checked }));
      for (const f of got.files) download(f.data, f.name);
      say(got.messages.join("\n"));
    }));
    $("check").addEventListener("click", () => attempt(check));

    // A file dropped on the table is added to the disk; one dropped anywhere else is opened.
    document.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", (e) => {
      e.preventDefault();
      const files = [...e.dataTransfer.files];
      if (files.length === 0) return;
      if (page.file && e.target.closest && e.target.closest("#listing")) addFiles(files);
      else openImage(files[0]);
    });
    enable();
    $("state").textContent = "Ready: open an image, or make a new disk. Nothing leaves this computer.";
    // When the page became ready, in ms from the start of its navigation, for bench/web to read.
    document.body.dataset.readyAt = String(performance.now());
    document.body.dataset.ready = "true";
  }

  document.addEventListener("cpmdisk-failed", (e) => {
    $("state").textContent = `This browser cannot run the disk library (${e.detail}).`;
  });
  if (ready()) start(); else document.addEventListener("cpmdisk-ready", start);
})();
