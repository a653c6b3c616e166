// window.cpmdisk: the programs' results over bytes in memory, from the disk core compiled to
// WebAssembly (binding.cpp). Bytes cross into the module's memory in one block copy each way;
// every rule and every message is the core's.
(function () {
  "use strict";
  const keys = { format: 0, diskdefs: 1, disk: 2, name: 3, text: 4, readOnly: 5, title: 6, dated: 7, creation: 8,
                 stamped: 9, label: 10, container: 11, lossy: 12 };
  const runs = { dir: 0, check: 1, fetch: 2, stow: 3, erase: 4, create: 5, toRaw: 6, fromRaw: 7, map: 8,
                 view: 9, marks: 10, formats: 11, attr: 12, ren: 13, convert: 14 };
  const holders = ["directory", "file", "free", "unusable", "damaged", "bad-sector"];
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // What no property of an object can stand in for: whether it is a Uint8Array, and its own
  // length, buffer and offset.
  const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const intrinsic = (name) => Object.getOwnPropertyDescriptor(typedArray, name).get;
  const kindOf = intrinsic(Symbol.toStringTag), lengthOf = intrinsic("length");
  const bufferOf = intrinsic("buffer"), offsetOf = intrinsic("byteOffset");
  // The first `size` bytes of a Uint8Array, as a new view of its buffer.
  const firstBytes = (bytes, size) => new Uint8Array(bufferOf.call(bytes), offsetOf.call(bytes), size);

  // Bytes the caller gives, as a Uint8Array: one as it is, and anything else whose length is a
  // whole number from 0 (an Array of byte values, say) copied into a new one, each value as a
  // Uint8Array takes a number. Anything else is refused, saying what it was to be.
  function bytesOf(value, what) {
    if (kindOf.call(value) === "Uint8Array") return value;
    const refused = () => new TypeError(`${what} is not bytes (a Uint8Array)`);
    if (value === null || (typeof value !== "object" && typeof value !== "function")) throw refused();
    const length = value.length;
    if (!Number.isSafeInteger(length) || length < 0) throw refused();
    const copy = new Uint8Array(length);
    try {
      for (let i = 0; i < length; ++i) copy[i] = value[i];
    } catch (e) {
      throw e instanceof TypeError ? refused() : e;
    }
    return copy;
  }

  // Everything a call takes from the caller, read once, before the module's request begins:
  // getters, toString and valueOf of the caller's values run here and nowhere later, so that a
  // call they make, into this library too, is over before this one touches the module. `given`
  // holds options a call takes as arguments of its own, in place of any of the options' names.
  function gather(image, options, names, files, given) {
    options = options || {};
    given = given || {};
    const g = { image: image === undefined || image === null ? new Uint8Array(0) : bytesOf(image, "the image"),
                texts: [], flags: [], boot: null, names: [], files: [] };
    for (const key of ["format", "diskdefs", "disk", "name", "title", "label", "container"]) {
      const value = key in given ? given[key] : options[key];
      if (value !== undefined && value !== null) g.texts.push([keys[key], encoder.encode(String(value))]);
    }
    for (const flag of ["text", "readOnly", "dated", "creation", "stamped", "lossy"]) if (options[flag]) g.flags.push(keys[flag]);
    // The local time now, for a disk made with time stamps, as imgnew takes it from the clock.
    const now = new Date();
    g.now = [now.getFullYear(), now.getMonth() + 1, now.getDate(), now.getHours(), now.getMinutes()];
    const boot = options.boot;
    if (boot) g.boot = bytesOf(boot, "the boot file");
    for (const name of names || []) g.names.push(encoder.encode(String(name)));
    for (const f of files || []) {
      const name = String(f.name);
      const file = { name: encoder.encode(name), data: bytesOf(f.data, "the data of " + name), time: null };
      // Its modification time (a Date, or milliseconds as File.lastModified gives them), in
      // local time as imgstow takes a host file's.
      const modified = f.modified;
      if (modified !== undefined && modified !== null) {
        const t = new Date(modified);
        if (!isNaN(t)) file.time = [t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(), t.getMinutes()];
      }
      g.files.push(file);
    }
    return g;
  }

  // The refusals of runs, told apart from every other error.
  const refusals = new WeakSet();

  function start(M) {
    // Bytes copied into the module's memory, where they stay until the run is over (`held`
    // lists them, to be freed); refused when the module has no room for them.
    function place(bytes, size, what, held) {
      const at = M._malloc(Math.max(size, 1));
      if (!at) throw new Error("not enough memory for " + what);
      held.push(at);
      M.HEAPU8.set(size === lengthOf.call(bytes) ? bytes : firstBytes(bytes, size), at);
      return at;
    }
    // A new array filled in one block copy: in chromium that takes a fraction of the time of
    // slice() for a whole image.
    const bytesAt = (at, size) => {
      const copy = new Uint8Array(size);
      copy.set(M.HEAPU8.subarray(at, at + size));
      return copy;
    };
    const textAt = (at, size) => decoder.decode(M.HEAPU8.subarray(at, at + size));

    // Builds the request: the image, the options, the names, the files (each only as far as the
    // run takes it); runs it; throws the program's line when it refuses (imgcheck's status 2;
    // any other program's non-zero status).
    function run(which, image, options, names, files, given) {
      const g = gather(image, options, names, files, given);
      const held = [];
      let status;
      try {
        const whole = (bytes, what) => [place(bytes, lengthOf.call(bytes), what, held), lengthOf.call(bytes)];
        const [at, size] = whole(g.image, "the image");
        const texts = g.texts.map(([key, text]) => [key, ...whole(text, "the options")]);
        const boot = g.boot && whole(g.boot, "the boot file");
        const names = g.names.map((name) => whole(name, "the names"));
        M._cpm_begin(at, size);
        M._cpm_set_now(...g.now);
        for (const [key, p, n] of texts) M._cpm_set(key, p, n);
        for (const flag of g.flags) M._cpm_set(flag, 0, 0);
        if (boot) M._cpm_set_boot(...boot);
        for (const [p, n] of names) M._cpm_add_name(p, n);
        for (const f of g.files) {
          const [p, n] = whole(f.name, "the names");
          const taken = Math.min(lengthOf.call(f.data), M._cpm_file_room());
          const d = place(f.data, taken, "the host files", held);
          M._cpm_add_file(p, n, d, taken, f.time ? 1 : 0, ...(f.time || [0, 0, 0, 0, 0]));
        }
        status = M._cpm_run(runs[which]);
      } finally {
        for (const at of held) M._free(at);
      }
      const refusal = textAt(M._cpm_refusal(), M._cpm_refusal_size());
      if (refusal !== "") {
        const e = new Error(refusal);
        refusals.add(e);
        throw e;
      }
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
      // imgconv's bytes of the image in container `type` ("d88", "imd", "dsk", "hfe"); with
      // options.lossy, what the container cannot hold is written all the same, and the bytes'
      // `losses` are imgconv's lines of it ("lost in imd: ..."), else none.
      convert(image, type, options) {
        run("convert", image, options, [], [], { container: type });
        const out = bytes();
        out.losses = [];
        for (let i = 0; i < M._cpm_message_count(); ++i) out.losses.push(textAt(M._cpm_message(i), M._cpm_message_size(i)));
        return out;
      },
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
          if (refusals.has(e)) Object.assign(e, details());  // a set's other disks may still open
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
