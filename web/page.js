// The page: one disk file at a time (a D88 image, a set of them, or a raw disk framed as a
// D88 image), shown as a table of its files and a map of its blocks, changed and saved through
// lib(). Every result and every refusal is the library's, so the programs'; the page
// keeps the file and its history, asks, draws, and says in plain words what happened. A
// refused change leaves the file as it was.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const lib = () => window.cpmdisk;
  const make = (tag, properties) => Object.assign(document.createElement(tag), properties);
  const SVG = "http://www.w3.org/2000/svg";
  const CELL = 12, GAP = 2, ACROSS = 32;
  const RAW_NAME = /\.(img|ima|dsk|raw|bin)$/i;
  // What Undo and Redo may hold together; past it the oldest changes are dropped.
  const HISTORY_BYTES = 64 * 1024 * 1024;
  const MIB = 1024 * 1024;

  // What the page holds: the whole file, the name it was opened under, which disk of it is
  // shown and under which format asked ("" detects), the definitions loaded, what the library
  // said of the shown disk, the files chosen (by index), the changes to undo and redo, and
  // which state of the file was last saved.
  const page = {
    file: null, name: "image.d88", raw: false, disk: 1, format: "",
    definitions: [], view: null, chosen: new Set(),
    undo: [], redo: [], state: 0, saved: 0, states: 0,
  };

  // Whether the disk shown has changes not saved.
  const unsaved = () => !!page.file && page.state !== page.saved;
  const diskdefs = () => (page.definitions.length ? page.definitions.map((d) => d.text).join("\n") : undefined);
  function options(extra) {
    const o = { name: page.name, disk: page.disk };
    if (page.format) o.format = page.format;
    const d = diskdefs();
    if (d !== undefined) o.diskdefs = d;
    return Object.assign(o, extra || {});
  }
  const isRefusal = (e) => e instanceof Error && !(e instanceof TypeError);

  // ---- Messages. ----

  // Says what happened (kind "done", "refused" or "" for a plain note) and the programs' own
  // line; every answered action ends here, and the count it keeps tells a script driving the
  // page that the action it started is done.
  let steps = 0;
  function bump() {
    enable();
    layout();
    document.body.dataset.steps = String(++steps);
    document.body.dataset.unsaved = String(unsaved());
    document.body.dataset.undoBytes = String(historyBytes());
  }
  function say(kind, text, line) {
    const m = $("message");
    m.className = kind;
    m.textContent = text;
    $("line").textContent = line || "";
    bump();
  }
  const refused = (e, context) => say("refused", plain(e.message, context), e.message);

  const freeK = () => {
    const m = page.view && /(\d+)K free/.exec(page.view.summary);
    return m ? Number(m[1]) : null;
  };
  // The programs' refusal line in plain words, with what to do next. `context` holds what the
  // page knows of the action (the K the files added need, the name of the file opened).
  function plain(line, context) {
    const c = context || {};
    const readAs = "choose its format under “Read as” and open it again";
    // Each line's words, $1 and $2 standing for what the line names.
    const rules = [
      [/^disk no space$/, () => `The disk is full: ${freeK() ?? 0}K free, ` +
        (c.need ? `the ${c.count > 1 ? "files need" : "file needs"} ${c.need}K. ` : "not enough. ") + "Erase files to make room."],
      [/^directory full$/, "The directory is full: erase a file first."],
      [/^file exists (.*)$/, c.renaming ? "$1 is already on the disk: choose another name." : "$1 is already on the disk: erase or rename it first."],
      [/^read-only (.*)$/, "$1 is read-only: allow read-only files (“read-only too”) to erase it."],
      [/^no file (.*)$/, "No file on this disk is named $1."],
      [/^damaged file (.*)$/, "$1 is damaged and cannot be saved whole: Check shows its problems."],
      [/^bad attributes (.*)$/, "“$1” is not an attribute string: see the help under Attributes."],
      [/^bad name (.*)$/, "“$1” is not a CP/M name: up to 8 characters, a dot and up to 3 more, with U: before them for user U."],
      [/^more than one file (.*)$/, "$1 names more than one file: choose one."],
      [/^bad image ([^:]*)/, "$1 is damaged and does not open. Its problems are listed under Check."],
      [/^unknown format (.*)$/, c.file ? `$1 is of no format known here: ${readAs}, or load its definitions.` : "There is no format $1."],
      [/^(.*) could be (.*): name/, "$1 could be $2: choose one under “Read as”."],
      [/^(.*) is not a D88 image/, `$1 is not a disk image read here. If it is a raw disk, ${readAs}.`],
      [/^(.*) does not read as a (.*) disk/, `$1 does not read as a $2 disk: ${readAs}.`],
      [/^bad raw image ([^:]*): (.*)$/, `$1 is not a raw disk of this format ($2): ${readAs}.`],
      [/^title longer than (\d+)/, "The title is too long: it takes at most $1 bytes."],
      [/^system area full$/, "The boot file does not fit in this format's system tracks."],
      [/^no shape for format (\S+)/, "$1 disks cannot be made here: its definition does not give the D88 shape."],
      [/^bad format (.*)$/, "These definitions are wrong: $1."],
      [/^no disk (\d+)/, "The file has no disk $1."],
      [/cannot hold|holds \d+ disks/, "That container cannot hold all of this disk: choose another."],
    ];
    for (const [re, words] of rules) {
      const m = re.exec(line);
      if (m) return typeof words === "function" ? words() : words.replace(/\$(\d)/g, (_, k) => m[k]);
    }
    return `Refused: ${line}.`;
  }

  // ---- History: each change as the byte ranges it changed, before and after. ----

  // The ranges where `a` and `b` differ (runs of 32 equal bytes close a range), compared a
  // word at a time where they agree; a change of length has its tails as a last range.
  function diff(a, b) {
    const n = Math.min(a.length, b.length), ranges = [];
    const words = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0;
    const wa = words && new Uint32Array(a.buffer, a.byteOffset, n >> 2), wb = words && new Uint32Array(b.buffer, b.byteOffset, n >> 2);
    let i = 0;
    while (i < n) {
      while (i < n && i & 3 && a[i] === b[i]) ++i;
      if (words && !(i & 3)) {
        let w = i >> 2;
        while (w < wa.length && wa[w] === wb[w]) ++w;
        i = w << 2;
      }
      while (i < n && a[i] === b[i]) ++i;
      if (i >= n) break;
      let j = i + 1, same = 0;
      for (; j < n && same < 32; ++j) same = a[j] === b[j] ? same + 1 : 0;
      const end = j - same;
      ranges.push({ at: i, before: a.slice(i, end), after: b.slice(i, end) });
      i = end;
    }
    if (a.length !== b.length) ranges.push({ at: n, before: a.slice(n), after: b.slice(n) });
    return ranges;
  }
  // The file an entry of the history gives back, from the file `current`: as before the
  // change (undo) or after it.
  function replay(current, entry, back) {
    const out = new Uint8Array(back ? entry.sizes[0] : entry.sizes[1]);
    out.set(current.subarray(0, Math.min(out.length, current.length)));
    for (const r of entry.ranges) out.set(back ? r.before : r.after, r.at);
    return out;
  }
  const entryBytes = (e) => e.ranges.reduce((t, r) => t + r.before.length + r.after.length, 0);
  const historyBytes = () => page.undo.concat(page.redo).reduce((t, e) => t + e.bytes, 0);
  // Keeps the history within its bound, dropping the oldest changes; says how many went.
  function trim() {
    let dropped = 0;
    while (page.undo.length && historyBytes() > HISTORY_BYTES) { page.undo.shift(); ++dropped; }
    return dropped ? ` The oldest ${dropped > 1 ? dropped + " changes" : "change"} can no longer be undone: Undo keeps ${HISTORY_BYTES / MIB} MiB.` : "";
  }

  // ---- Showing a disk. ----

  const viewOf = (file, state) => lib().view(file, options(Object.assign({ name: state.name, disk: state.disk },
    "format" in state ? { format: state.format || undefined } : {})));

  // Shows disk `disk` of `file` as `state` says, and only then makes it the page's; throws the
  // library's refusal, the page unchanged.
  function show(file, state) {
    const v = viewOf(file, Object.assign({ name: page.name, disk: page.disk }, state));
    Object.assign(page, state, { file, view: v, chosen: new Set() });
    draw();
  }

  function draw() {
    const v = page.view;
    const disks = $("disk");
    disks.replaceChildren();
    for (let n = 1; n <= v.disks; ++n) {
      const name = (v.names || [])[n - 1];
      disks.add(new Option(name ? `${n}: ${name}` : String(n), String(n), false, n === page.disk));
    }
    disks.disabled = v.disks < 2;
    $("disk-field").hidden = v.disks < 2;
    $("format").value = page.format;
    $("shown").textContent = `${page.name}: disk ${page.disk} of ${v.disks}, format ${v.format}` +
      (page.raw ? " (opened as a raw disk)" : "");
    $("summary").textContent = v.summary;
    $("label").textContent = v.label;
    drawTable(v);
    drawMap(v);
    $("map-text").textContent = v.mapLines.join("\n");
    $("block-said").textContent = "";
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
      const box = make("input", { type: "checkbox", className: "choose" });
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
    const row = $("files").tBodies[0].rows[i];
    row.classList.toggle("chosen", on);
    row.querySelector("input.choose").checked = on;
    for (const cell of document.querySelectorAll(`#map rect[data-file="${i}"]`)) cell.classList.toggle("chosen", on);
    enable();
  }

  // A file's colour on the map: hues spread by the golden angle, so neighbours differ.
  const fileColour = (i) => `hsl(${(i * 137.508 + 200) % 360} 65% 55%)`;

  function swatch(colour, cls) {
    const s = make("span", { className: "swatch" + (cls ? " " + cls : "") });
    if (colour) s.style.background = colour;
    s.setAttribute("aria-hidden", "true");
    return s;
  }

  const HOLDERS = {
    directory: "directory", free: "free", unusable: "never allocated", damaged: "damaged", "bad-sector": "bad sector",
  };

  function rect(attributes) {
    const r = document.createElementNS(SVG, "rect");
    for (const [k, x] of Object.entries(attributes)) r.setAttribute(k, String(x));
    return r;
  }

  // The map: a block a cell, each reached by the arrow keys (one of them in the tab order at a
  // time) and saying what holds it.
  function drawMap(v) {
    const count = v.blocks.length;
    const rows = Math.ceil(count / ACROSS);
    const top = v.systemBytes > 0 ? CELL + 2 * GAP : 0;
    const width = ACROSS * (CELL + GAP);
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", `0 0 ${width} ${top + rows * (CELL + GAP)}`);
    svg.setAttribute("width", String(width));
    svg.setAttribute("role", "group");
    svg.setAttribute("aria-label", `block map, ${count} blocks: the arrow keys move from block to block`);
    if (v.systemBytes > 0) {
      const r = rect({ x: 0, y: 0, width: width - GAP, height: CELL, class: "system" });
      r.setAttribute("aria-hidden", "true");
      svg.append(r);
    }
    v.blocks.forEach((b, n) => {
      const r = rect({ x: (n % ACROSS) * (CELL + GAP), y: top + Math.floor(n / ACROSS) * (CELL + GAP), width: CELL, height: CELL,
                       class: b.holder, tabindex: n === 0 ? 0 : -1, role: "img" });
      r.dataset.block = String(n);
      if (b.file >= 0) {
        r.dataset.file = String(b.file);
        if (b.holder === "file") r.style.fill = fileColour(b.file);
      }
      const f = b.file >= 0 ? v.files[b.file] : null;
      r.setAttribute("aria-label", `block ${n}: ` + (f ? `${f.user}:${f.name}` + (b.holder === "file" ? "" : `, ${HOLDERS[b.holder]}`) : HOLDERS[b.holder]));
      svg.append(r);
    });
    svg.addEventListener("focusin", (e) => { if (e.target.dataset.block) $("block-said").textContent = e.target.getAttribute("aria-label"); });
    svg.addEventListener("keydown", (e) => {
      const at = Number(e.target.dataset && e.target.dataset.block);
      if (Number.isNaN(at)) return;
      const to = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - ACROSS, ArrowDown: at + ACROSS, Home: 0, End: count - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = svg.querySelector(`rect[data-block="${Math.max(0, Math.min(count - 1, to))}"]`);
      e.target.setAttribute("tabindex", "-1");
      next.setAttribute("tabindex", "0");
      next.focus();
    });
    $("map").replaceChildren(svg);

    const key = $("key");
    key.replaceChildren();
    const item = (s, text) => key.appendChild(make("li")).append(s, text);
    if (v.systemBytes > 0) {
      item(swatch(null, "system"), `system tracks: ${v.systemBytes} bytes`);
      key.lastChild.className = "whole";
    }
    const seen = new Set(v.blocks.map((b) => b.holder));
    for (const h of ["directory", "free", "unusable", "damaged", "bad-sector"])
      if (seen.has(h)) item(swatch(null, h), HOLDERS[h]);
    v.files.forEach((f, i) => item(swatch(fileColour(i)), `${f.user}:${f.name}`));
  }

  // ---- Dialogs. ----

  // Shows dialog `id` and gives the value of the button that closed it ("" for Escape).
  function ask(id) {
    const d = $(id);
    d.returnValue = "";
    d.showModal();
    bump();
    return new Promise((resolve) => d.addEventListener("close", () => resolve(d.returnValue), { once: true }));
  }
  // Whether the disk shown may be replaced: at once where it has no unsaved changes, else
  // after asking.
  async function mayReplace(what) {
    if (!unsaved()) return true;
    $("replace-why").textContent = `${what} would replace ${page.name}, which has changes that are not saved.`;
    return (await ask("replace-dialog")) === "ok";
  }

  // ---- Opening. ----

  const bytesOf = (file) => file.arrayBuffer().then((b) => new Uint8Array(b));

  // A file's first disk that opens under `format`, else one of the set's others, as
  // { view, disk, note }; or { refusal } with the first disk's refusal.
  function firstOpening(bytes, name, format) {
    const state = { name, disk: 1, format };
    try {
      return { view: viewOf(bytes, state), disk: 1 };
    } catch (e) {
      if (!isRefusal(e)) throw e;
      for (let n = 2; n <= (e.disks || 1); ++n) {
        try {
          return { view: viewOf(bytes, Object.assign(state, { disk: n })), disk: n, note: e };
        } catch {
          // not this one either
        }
      }
      return { refusal: e };
    }
  }

  function adopt(bytes, name, format, got, raw) {
    Object.assign(page, { file: bytes, name, format, raw: !!raw, disk: got.disk, view: got.view, chosen: new Set(),
                          undo: [], redo: [], state: ++page.states });
    page.saved = page.state;
    $("report").replaceChildren();
    $("report-title").textContent = "Check";
    draw();
  }

  // An image, a set, or a raw disk: as the format asked, else as detected (a format chosen
  // for one disk never keeps another from opening), else as a raw disk of the format asked.
  // Where it could be several formats, asks which.
  async function openBytes(bytes, name) {
    const asked = page.format;
    let got = firstOpening(bytes, name, asked), format = asked, fell = false;
    if (got.refusal && asked) {
      const detected = firstOpening(bytes, name, "");
      if (!detected.refusal || (detected.refusal.formats || []).length > 1) [got, format, fell] = [detected, "", true];
    }
    if (got.refusal && got.refusal.formats && got.refusal.formats.length > 1) return chooseFormat(bytes, name, got.refusal);
    if (got.refusal) {
      let framed;
      try {
        framed = lib().fromRaw(bytes, options({ name, disk: undefined, format: asked || undefined }));
        const raw = firstOpening(framed, name, asked);
        if (!raw.refusal) {
          adopt(framed, name, asked, raw, true);
          return say("done", `Opened ${name} as a raw ${raw.view.format} disk: ${raw.view.summary}.`);
        }
      } catch (asRaw) {
        if (!isRefusal(asRaw)) throw asRaw;
        const noImage = got.refusal.message.startsWith(name + " is not a D88 image");
        if (RAW_NAME.test(name) && noImage) return refused(asRaw, { file: name });
      }
      if (got.refusal.message.startsWith("bad image")) checkBytes(bytes, name, true);
      return refused(got.refusal, { file: name });
    }
    adopt(bytes, name, format, got);
    const v = got.view;
    say("done", `Opened ${name}` + (v.disks > 1 ? `, disk ${got.disk} of ${v.disks}` : "") + `, read as ${v.format}: ${v.summary}.` +
      (fell ? ` It does not read as ${asked}, so its format was detected.` : "") +
      (got.note ? ` Disk 1 does not open: ${plain(got.note.message, { file: name })}` : ""), got.note ? got.note.message : "");
  }

  // What a format would list of a disk: its first files and its summary, or why it does not open.
  function preview(bytes, name, format) {
    try {
      const v = viewOf(bytes, { name, disk: 1, format });
      const names = v.files.slice(0, 6).map((f) => f.name).join(", ") + (v.files.length > 6 ? ", …" : "");
      return { v, text: (names ? names + "; " : "") + v.summary };
    } catch (e) {
      return { text: plain(e.message, { file: name }) };
    }
  }

  async function chooseFormat(bytes, name, refusal) {
    const box = $("format-choices");
    box.querySelectorAll("label").forEach((l) => l.remove());
    const previews = {};
    refusal.formats.forEach((f, k) => {
      const p = (previews[f] = preview(bytes, name, f));
      const label = make("label");
      const radio = make("input", { type: "radio", name: "format-choice", value: f, checked: k === 0 });
      const what = make("span", { className: "preview", textContent: p.text });
      label.append(radio, " " + f, what);
      box.append(label);
    });
    $("format-why").textContent = `${name} could be any of these. Each lists the disk differently:`;
    $("line").textContent = refusal.message;
    if ((await ask("format-dialog")) !== "ok") return say("", `Nothing was opened: ${name} needs a format to be read.`, refusal.message);
    const f = box.querySelector("input:checked").value;
    if (!previews[f].v) return say("refused", previews[f].text, refusal.message);
    adopt(bytes, name, f, { view: previews[f].v, disk: 1 });
    say("done", `Opened ${name}, read as ${f}: ${previews[f].v.summary}.`);
  }

  async function openFile(file) {
    const bytes = await bytesOf(file);
    if (!(await mayReplace(`Opening ${file.name}`))) return say("", `Kept ${page.name}: ${file.name} was not opened.`);
    await openBytes(bytes, file.name);
  }

  function fillFormats() {
    const names = lib().formats(diskdefs() === undefined ? {} : { diskdefs: diskdefs() });
    const select = $("format"), made = $("new-format"), keep = made.value || "d88cpm";
    select.replaceChildren(new Option("detect", ""));
    made.replaceChildren();
    for (const name of names) { select.add(new Option(name, name)); made.add(new Option(name, name)); }
    if (!names.includes(page.format)) page.format = "";
    select.value = page.format;
    made.value = names.includes(keep) ? keep : names[0];
  }

  function drawDefinitions() {
    const list = $("definitions-list");
    list.replaceChildren();
    page.definitions.forEach((d, k) => {
      const li = make("li");
      const remove = make("button", { type: "button", className: "remove-definitions", textContent: "Remove" });
      remove.setAttribute("aria-label", `remove the definitions ${d.name}`);
      remove.addEventListener("click", () => setDefinitions(page.definitions.filter((_, i) => i !== k), `Removed the definitions ${d.name}.`));
      li.append(d.name, remove);
      list.append(li);
    });
  }

  // Takes `list` as the definitions loaded, and shows the disk again under them; refused, the
  // page keeps the ones it had.
  function setDefinitions(list, done) {
    const before = page.definitions, format = page.format;
    page.definitions = list;
    try {
      fillFormats();
      // A disk the new formats make ambiguous stays read as the format it was read under.
      if (page.file) {
        const was = page.view.format;
        try {
          show(page.file, {});
        } catch (e) {
          if (!(e.formats || []).includes(was)) throw e;
          show(page.file, { format: was });
        }
      }
    } catch (e) {
      page.definitions = before;
      page.format = format;
      fillFormats();
      return refused(e);
    }
    drawDefinitions();
    say("done", done);
  }

  // ---- Changing. ----

  // Makes `file`, what the change `what` made of the file shown, the page's, keeping the
  // change in the history.
  function changed(file, what, line) {
    // A Teledisk image is only read: a change to one comes back as D88, and is named so. (Its
    // bytes cannot tell: a D88 image's name, a Teledisk comment's first line, may start "TD".)
    const name = /\.td0$/i.test(page.name) ? stem(page.name) + ".d88" : page.name;
    const before = { name: page.name, disk: page.disk, raw: page.raw, format: page.format, state: page.state };
    const ranges = diff(page.file, file);
    const entry = { what, ranges, sizes: [page.file.length, file.length], before, after: null };
    show(file, { name });
    entry.after = { name: page.name, disk: page.disk, raw: page.raw, format: page.format, state: ++page.states };
    page.state = entry.after.state;
    entry.bytes = entryBytes(entry);
    page.undo.push(entry);
    page.redo = [];
    say("done", what + trim(), line);
  }

  // Runs change `make` (the library's call), saying its refusal in plain words.
  function change(make, what, context) {
    let file;
    try {
      file = make();
    } catch (e) {
      if (!isRefusal(e)) throw e;
      return refused(e, context);
    }
    changed(file, what);
  }

  function travel(back) {
    const from = back ? page.undo : page.redo, to = back ? page.redo : page.undo;
    const entry = from.pop();
    if (!entry) return;
    const s = back ? entry.before : entry.after;
    try {
      show(replay(page.file, entry, back), { name: s.name, disk: s.disk, raw: s.raw, format: s.format });
    } catch (e) {
      from.push(entry);
      return refused(e);
    }
    page.state = s.state;
    to.push(entry);
    say("done", (back ? "Undone: " : "Done again: ") + entry.what.replace(/\.$/, "") + ".");
  }

  async function addFiles(list) {
    if (!page.file || list.length === 0) return;
    const files = [];
    for (const f of list) files.push({ name: f.name, data: await bytesOf(f), modified: f.lastModified });
    const need = files.reduce((t, f) => t + Math.ceil(f.data.length / 1024), 0);
    change(() => lib().stow(page.file, files, options()),
           `Added ${files.map((f) => f.name).join(", ")}. Save the image to keep it.`, { need, count: files.length });
  }

  const chosenFiles = () => [...page.chosen].sort((a, b) => a - b).map((i) => page.view.files[i]);
  const named = (files) => files.map((f) => `${f.user}:${f.name}`).join(", ");
  // Patterns for the chosen files, each picking that file alone.
  function chosenPatterns() {
    return chosenFiles().map((f) => {
      if (!f.pattern) throw new Error(`${f.user}:${f.name}: no name picks this file alone`);
      return f.pattern;
    });
  }

  // ---- Saving. ----

  function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const a = make("a", { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  const stem = (name) => name.replace(/\.[^.]*$/, "");
  function saved(name, line) {
    page.saved = page.state;
    say("done", `Saved ${name}.`, line);
  }

  // ---- Checking. ----

  // imgcheck's report in #report, with the blocks each line concerns marked on the map.
  function report(text, marks, of) {
    const out = $("report");
    out.replaceChildren();
    $("report-title").textContent = `Check of ${of}`;
    for (const cell of document.querySelectorAll("#map rect.problem")) cell.classList.remove("problem");
    text.replace(/\n$/, "").split("\n").forEach((line, i) => {
      const span = make("span", { textContent: line + "\n" });
      const blocks = (marks && marks[i]) || [];
      if (blocks.length) {
        span.className = "marked";
        span.title = "block " + blocks.join(", ");
      }
      for (const b of blocks) {
        const cell = document.querySelector(`#map rect[data-block="${b}"]`);
        if (cell) cell.classList.add("problem");
      }
      out.append(span);
    });
  }
  const problems = (text) => text.replace(/\n$/, "").split("\n").length - 1;

  function checkShown() {
    const m = lib().marks(page.file, options());
    report(m.report, m.blocks, `${page.name}, disk ${page.disk}`);
    say(m.status ? "refused" : "done", m.status ? `Check found problems (${m.report.trim().split("\n").pop()}): they are marked on the map and listed under Check.`
      : "Check found no problems: the disk is clean.");
  }

  // Any file, also one that does not open: its report, the disk shown unchanged. Its format
  // is detected, or where that is refused, the one the page reads under.
  function checkBytes(bytes, name, quiet) {
    let r;
    for (const format of new Set(["", page.format])) {
      try {
        r = lib().check(bytes, { name, format: format || undefined, diskdefs: diskdefs() });
        break;
      } catch (e) {
        if (!isRefusal(e)) throw e;
        if (!page.format || format) return quiet || refused(e, { file: name });
      }
    }
    report(r.report, null, name);
    if (!quiet) say(r.status ? "refused" : "done", r.status ? `${name} has problems: ${problems(r.report) || "see"} listed under Check.` : `${name} is clean.`);
  }

  // ---- The controls. ----

  // Before a disk is open, a welcome where the listing will be; the blocks panel, and its
  // Check heading, only once they have something to show.
  function layout() {
    const reported = $("report").childElementCount > 0;
    document.body.classList.toggle("empty", !page.file);
    $("blocks").hidden = !page.file && !reported;
    $("report-title").hidden = !reported;
  }

  function enable() {
    const open = !!page.file, some = open && page.chosen.size > 0;
    for (const id of ["add", "check", "save-image", "save-raw"]) $(id).disabled = !open;
    for (const id of ["fetch", "erase", "attributes"]) $(id).disabled = !some;
    $("rename").disabled = !open || page.chosen.size !== 1;
    $("undo").disabled = page.undo.length === 0;
    $("redo").disabled = page.redo.length === 0;
    const all = $("choose-all"), count = open ? page.view.files.length : 0;
    all.disabled = count === 0;
    all.checked = count > 0 && page.chosen.size === count;
    all.indeterminate = page.chosen.size > 0 && page.chosen.size < count;
  }

  const guard = (step) => (...args) => {
    try {
      const r = step(...args);
      if (r && r.catch) r.catch((e) => refused(e));
    } catch (e) {
      refused(e);
    }
  };
  const on = (id, type, step) => $(id).addEventListener(type, guard(step));

  function start() {
    fillFormats();
    on("open", "change", async (e) => { const f = e.target.files[0]; e.target.value = ""; if (f) await openFile(f); });
    on("check-file", "change", async (e) => {
      const f = e.target.files[0];
      e.target.value = "";
      if (f) checkBytes(await bytesOf(f), f.name);
    });
    on("definitions", "change", async (e) => {
      const f = e.target.files[0];
      e.target.value = "";
      if (!f) return;
      const text = new TextDecoder().decode(await bytesOf(f));
      setDefinitions(page.definitions.concat([{ name: f.name, text }]), `Loaded the definitions ${f.name}: their formats are under “Read as”.`);
    });
    on("format", "change", () => {
      const want = $("format").value;
      if (!page.file) {
        page.format = want;
        return say("done", want ? `The next image opened is read as ${want}.` : "The next image opened has its format detected.");
      }
      try {
        show(page.file, { format: want });
      } catch (e) {
        $("format").value = page.format;
        if (!isRefusal(e)) throw e;
        return refused(e, { file: page.name });
      }
      say("done", `${page.name} is read as ${page.view.format}: ${page.view.summary}.`);
    });
    on("disk", "change", () => {
      const n = Number($("disk").value);
      try {
        show(page.file, { disk: n });
      } catch (e) {
        $("disk").value = String(page.disk);
        throw e;
      }
      say("done", `Disk ${n} of ${page.view.disks}: ${page.view.summary}.`);
    });
    on("choose-all", "change", () => {
      const all = $("choose-all").checked;
      page.view.files.forEach((_, i) => choose(i, all));
    });
    on("add", "click", () => $("add-files").click());
    on("add-files", "change", async (e) => { const files = [...e.target.files]; e.target.value = ""; await addFiles(files); });
    on("erase", "click", () => {
      const files = chosenFiles();
      change(() => lib().erase(page.file, chosenPatterns(), options({ readOnly: $("read-only").checked })),
             `Erased ${named(files)}.`);
    });
    on("rename", "click", async () => {
      const [f] = chosenFiles();
      $("new-name").value = `${f.user}:${f.name}`;
      if ((await ask("rename-dialog")) !== "ok") return say("", "Nothing was renamed.");
      const to = $("new-name").value;
      change(() => lib().ren(page.file, chosenPatterns()[0], to, options()), `Renamed ${f.user}:${f.name} to ${to}.`, { renaming: true });
    });
    on("attributes", "click", async () => {
      const files = chosenFiles();
      if ((await ask("attributes-dialog")) !== "ok") return say("", "No attributes were changed.");
      const a = $("attributes-text").value;
      change(() => lib().attr(page.file, a, chosenPatterns(), options()), `Set the attributes “${a}” of ${named(files)}.`);
    });
    on("undo", "click", () => travel(true));
    on("redo", "click", () => travel(false));
    on("check", "click", checkShown);
    on("new", "click", async () => {
      if ((await ask("new-dialog")) !== "ok") return say("", "No disk was made.");
      const format = $("new-format").value;
      const o = options({ format, name: "new.d88", disk: undefined });
      if ($("title").value !== "") o.title = $("title").value;
      if ($("stamped").checked) o.stamped = true;
      if ($("new-label").value !== "") o.label = $("new-label").value;
      const boot = $("boot").files[0];
      if (boot) o.boot = await bytesOf(boot);
      let bytes;
      try {
        bytes = lib().create(o);
      } catch (e) {
        if (!isRefusal(e)) throw e;
        return refused(e);
      }
      if (!(await mayReplace("A new disk"))) return say("", `Kept ${page.name}: no disk was made.`);
      // Shown as detected where detection finds the format it was made as, else as that format.
      let got = firstOpening(bytes, "new.d88", "");
      const detected = !got.refusal && got.view.format === format;
      if (!detected) got = firstOpening(bytes, "new.d88", format);
      if (got.refusal) return refused(got.refusal);
      adopt(bytes, "new.d88", detected ? "" : format, got);
      say("done", `Made a new ${format} disk, new.d88: add files to it, then save the image.`);
    });
    // In the container it came in, or converted as imgconv converts it, refused where the
    // container chosen cannot hold something of the disk.
    const endings = { d88: ".d88", imd: ".imd", dsk: ".dsk", hfe: ".hfe" };
    on("save-image", "click", () => {
      const type = $("container").value;
      if (!type) {
        const name = page.raw ? stem(page.name) + ".d88" : page.name;
        download(page.file, name);
        return saved(name);
      }
      // D88 holds a whole set; the others one disk, the one shown.
      const out = lib().convert(page.file, type, options(type === "d88" ? { disk: undefined } : {}));
      download(out, stem(page.name) + endings[type]);
      saved(stem(page.name) + endings[type], out.losses.join("\n"));
    });
    on("save-raw", "click", () => {
      const name = page.raw ? page.name : stem(page.name) + ".img";
      download(lib().toRaw(page.file, options()), name);
      saved(name);
    });
    on("fetch", "click", () => {
      const got = lib().fetch(page.file, chosenPatterns(), options({ text: $("as-text").checked }));
      for (const f of got.files) download(f.data, f.name);
      say("done", `Saved ${got.files.map((f) => f.name).join(", ")}` + ($("as-text").checked ? " as host text." : ".") +
        (got.messages.length ? " Some came from bad sectors: see the program's words." : ""), got.messages.join("\n"));
    });

    // A file dropped on the table or the map is added to the disk; one dropped anywhere else
    // is opened, after asking where it would replace unsaved changes.
    // While a file is dragged over the page, the welcome shows that it may be dropped.
    const dragging = (on) => document.body.classList.toggle("dragging", on);
    document.addEventListener("dragover", (e) => { e.preventDefault(); dragging(true); });
    document.addEventListener("dragleave", (e) => { if (!e.relatedTarget) dragging(false); });
    document.addEventListener("drop", guard(async (e) => {
      e.preventDefault();
      dragging(false);
      const files = [...e.dataTransfer.files];
      if (files.length === 0) return;
      if (page.file && e.target.closest && e.target.closest("#listing, #blocks")) await addFiles(files);
      else await openFile(files[0]);
    }));
    window.addEventListener("beforeunload", (e) => {
      if (unsaved()) {
        e.preventDefault();
        e.returnValue = "unsaved";
      }
    });
    enable();
    $("state").textContent = "Everything stays on this computer.";
    on("welcome-open", "click", () => $("open").click());
    on("welcome-new", "click", () => $("new").click());
    say("", "");
    // When the page became ready, in ms from the start of its navigation, for bench/web to read.
    document.body.dataset.readyAt = String(performance.now());
    document.body.dataset.ready = "true";
  }

  document.addEventListener("cpmdisk-failed", (e) => {
    $("state").textContent = `This browser cannot run the disk library (${e.detail}).`;
  });
  if (window.cpmdisk) start(); else document.addEventListener("cpmdisk-ready", start);
})();
