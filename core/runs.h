// The programs' whole runs: each program's work from its options to its result (what it prints
// and the line it refuses with, and its exit status), written once over the calls of a world
// (world.h) that reads the input and the host files, writes and commits the output and tells
// the time. A program runs them over its files (host/), the tests over bytes in memory
// (memory_world): the same inputs give the same bytes and lines. A front end without files
// takes them over a file's bytes (cpmdisk.h), a memory_world behind each. Nothing here touches
// a file or prints.
#pragma once

#include "cpmdisk.h"
#include "world.h"

namespace disk {

// ---- The runs over a world: o.name is the input's path, o.output the output's. ----

// imgdir IMAGE PATTERN...
template <world W>
run_result run_dir(W& w, const std::vector<std::string>& patterns, const run_options& o);
// imgcheck IMAGE: every disk of a set, or the one -d names.
template <world W>
run_result run_check(W& w, const run_options& o);
// imgfetch IMAGE PATTERN... FOLDER, o.output the folder: "-" for standard output.
template <world W>
run_result run_fetch(W& w, const std::vector<std::string>& patterns, const run_options& o);
// imgstow IMAGE FILE... OUTPUT: the host files by their paths, read through the world as far
// as the room for the file area takes them.
template <world W>
run_result run_stow(W& w, const std::vector<std::string>& files, const run_options& o);
// imgerase IMAGE PATTERN... OUTPUT
template <world W>
run_result run_erase(W& w, const std::vector<std::string>& patterns, const run_options& o);
// imgattr IMAGE ATTRIBUTES PATTERN... OUTPUT
template <world W>
run_result run_attr(W& w, std::string_view attributes, const std::vector<std::string>& patterns,
                    const run_options& o);
// imgren IMAGE OLD NEW OUTPUT
template <world W>
run_result run_ren(W& w, std::string_view old_name, std::string_view new_name, const run_options& o);
// imgnew OUTPUT, the boot file read through the world.
template <world W>
run_result run_new(W& w, const run_options& o);
// imgraw IMAGE OUTPUT, and imgraw -r RAW OUTPUT (the raw disk read as a host file, o.name).
template <world W>
run_result run_to_raw(W& w, const run_options& o);
template <world W>
run_result run_from_raw(W& w, const run_options& o);

// imgconv INPUT... OUTPUT: the disks of the inputs in container o.container (else the one the
// output's name asks for), one D88 set where several; with o.lossy, what the container cannot
// hold is said on the way, each loss a line, rather than refused.
template <world W>
run_result run_conv(W& w, const std::vector<std::string>& inputs, const run_options& o);

// imgforge: the default disk made of the four files (forge_files) into forge_output.
inline constexpr const char* forge_output = "cpm.d88";
template <world W>
run_result run_forge(W& w);

// How many bytes of host files run_stow takes from the world for disk -d of the file: the room
// imgstow reads them into (stow::host_file_bytes of the disk's format), one after another, each
// as far as what is left of it; 0 where the disk does not open. For a front end that hands a
// host file over only as far as the run takes it (host_room keeps the count).
template <world W>
std::size_t stow_room(W& w, const run_options& o);

}  // namespace disk

#include "runs_over.h"
