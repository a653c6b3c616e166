// window.cpmdisk: the programs' results over bytes in memory, from the disk core compiled to
// WebAssembly (binding.cpp). Bytes cross into the module's memory in one block copy each way;
// every rule and every message is the core's.
(function () {
  "use strict";
  const keys = { format: 0, diskdefs: 1, disk: 2, name: 3, text: 4, readOnly: 5, title: 6, dated: 7, creation: 8 };
  const runs = { dir: 0, check: 1, fetch: 2, stow: 3, erase: 4, create: 5, toRaw: 6, fromRaw: 7, map: 8,
                 view: 9, marks: 10, formats: 11, attr: 12, ren: 13 };
  const holders = ["directory", "file", "free", "unusable", "damaged", "bad-sector"];
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function start(M) {
    // Copies bytes into the module's memory, calls `use(pointer, length)`, and frees them.
    function withBytes(bytes, use) {
      const size = bytes.length;
      const at = M._malloc(Math.max(size, 1));
      M.HEAPU8.set(bytes, at);
      try { return use(at, size); } finally { M._free(at); }
    }
    const withText = (text, use) => withBytes(encoder.encode(String(text)), use);
    // A new array filled in one block copy: in chromium that takes a fraction of the time of
    // slice() for a whole image.
    const bytesAt = (at, size) => {
      const copy = new Uint8Array(size);
      copy.set(M.HEAPU8.subarray(at, at + size));
      return copy;
    };
    const textAt = (at, size) => decoder.decode(M.HEAPU8.subarray(at, at + size));

    // Builds the request: the image, the options, the names; runs it; throws the program's line
    // when it refuses (imgcheck's status 2; any other program's non-zero status).
    function run(which, image, options, names, files) {
      options = options || {};
      const status = withBytes(image || new Uint8Array(0), (at, size) => {
        M._cpm_begin(at, size);
        for (const key of ["format", "diskdefs", "disk", "name", "title"])
          if (options[key] !== undefined && options[key] !== null)
            withText(options[key], (p, n) => M._cpm_set(keys[key], p, n));
        for (const flag of ["text", "readOnly", "dated", "creation"]) if (options[flag]) M._cpm_set(keys[flag], 0, 0);
        if (options.boot) withBytes(options.boot, (p, n) => M._cpm_set_boot(p, n));
        for (const name of names || []) withText(name, (p, n) => M._cpm_add_name(p, n));
        for (const f of files || []) {
          withText(f.name, (p, n) => withBytes(f.data, (d, size) => M._cpm_add_file(p, n, d, size)));
          // Its modification time (a Date, or milliseconds as File.lastModified gives them), in
          // local time as imgstow takes a host file's.
          if (f.modified !== undefined && f.modified !== null) {
            const t = new Date(f.modified);
            if (!isNaN(t)) M._cpm_set_file_time(t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(), t.getMinutes());
          }
        }
        return M._cpm_run(runs[which]);
      });
      const refusal = textAt(M._cpm_refusal(), M._cpm_refusal_size());
      if (refusal !== "") throw new Error(refusal);
      return status;
    }
    const text = () => textAt(M._cpm_text(), M._cpm_text_size());
    const bytes = () => bytesAt(M._cpm_bytes(), M._cpm_bytes_size());
    const details = () => JSON.parse(textAt(M._cpm_details(), M._cpm_details_size()));
    // The block map of the last run: what holds each block, and the file (index) it is part of.
    function blocks() {
      const count = M._cpm_block_count();
      const kinds = bytesAt(M._cpm_block_holders(), count);
      const owners = new Int32Array(M.HEAPU8.buffer.slice(M._cpm_block_files(), M._cpm_block_files() + 4 * count));
      return Array.from(kinds, (k, i) => ({ holder: holders[k], file: owners[i] }));
    }

    window.cpmdisk = {
      dir(image, options) {
        run("dir", image, options, (options && options.names) || []);
        return text();
      },
      check(image, options) {
        const status = run("check", image, options);
        return { status, report: text() };
      },
      fetch(image, names, options) {
        run("fetch", image, options, names);
        const files = [], messages = [];
        for (let i = 0; i < M._cpm_file_count(); ++i)
          files.push({ name: textAt(M._cpm_file_name(i), M._cpm_file_name_size(i)),
                       data: bytesAt(M._cpm_file_data(i), M._cpm_file_size(i)) });
        for (let i = 0; i < M._cpm_message_count(); ++i) messages.push(textAt(M._cpm_message(i), M._cpm_message_size(i)));
        return { files, messages };
      },
      stow(image, files, options) { run("stow", image, options, [], files); return bytes(); },
      erase(image, names, options) { run("erase", image, options, names); return bytes(); },
      attr(image, attributes, names, options) { run("attr", image, options, [attributes, ...names]); return bytes(); },
      ren(image, oldName, newName, options) { run("ren", image, options, [oldName, newName]); return bytes(); },
      create(options) { run("create", null, options); return bytes(); },
      toRaw(image, options) { run("toRaw", image, options); return bytes(); },
      fromRaw(raw, options) { run("fromRaw", raw, options); return bytes(); },
      map(image, options) {
        run("map", image, options);
        const files = [];
        for (let i = 0; i < M._cpm_owner_count(); ++i) files.push(textAt(M._cpm_owner(i), M._cpm_owner_size(i)));
        return { systemBytes: M._cpm_system_bytes(), blocks: blocks(), files };
      },
      // For a page that shows a disk: the formats to choose from (the built-ins, then those of
      // options.diskdefs), and one disk of a file as a table and a map show it.
      formats(options) { run("formats", null, options); return details(); },
      view(image, options) {
        try {
          run("view", image, options);
        } catch (e) {
          e.disks = details().disks;  // a set's other disks may still open
          throw e;
        }
        return Object.assign(details(), { systemBytes: M._cpm_system_bytes(), blocks: blocks() });
      },
      // imgcheck -d N's report of one disk, with the blocks each of its problem lines concerns.
      marks(image, options) {
        const status = run("marks", image, options);
        return { status, report: text(), blocks: details() };
      },
    };
    document.dispatchEvent(new Event("cpmdisk-ready"));
  }

  // The module's WebAssembly travels inside cpmdisk-module.js, gzip-compressed and in base64
  // (cpmdiskCompressedWasm), so that a page opened from disk fetches nothing.
  async function wasmBytes() {
    const packed = Uint8Array.from(atob(cpmdiskCompressedWasm), (c) => c.charCodeAt(0));
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
    return new Response(stream).arrayBuffer();
  }
  CpmdiskModule({
    instantiateWasm(imports, receive) {
      wasmBytes()
        .then((bytes) => WebAssembly.instantiate(bytes, imports))
        .then((made) => receive(made.instance, made.module))
        .catch((e) => document.dispatchEvent(new CustomEvent("cpmdisk-failed", { detail: String(e) })));
      return {};
    },
  }).then(start);
})();
