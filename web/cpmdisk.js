// window.cpmdisk: the library (library.js) over the module that cpmdisk-module.js brings with
// its WebAssembly (cpmdiskCompressedWasm). The page's build puts the two files in one script;
// "cpmdisk-ready" says the calls are there, "cpmdisk-failed" (its detail the error) that they
// never will be.
cpmdiskLibrary(CpmdiskModule, cpmdiskCompressedWasm).then(
  (library) => {
    window.cpmdisk = library;
    document.dispatchEvent(new Event("cpmdisk-ready"));
  },
  (e) => document.dispatchEvent(new CustomEvent("cpmdisk-failed", { detail: String(e) })));
