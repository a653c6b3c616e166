// The calls an embedder of the disk core needs (the page's library, another program's): each
// program's run over the bytes of a file in memory, as the program runs it over files, with its
// result as the program prints it: list, fetch, store, erase, rename, attributes, check, a new
// disk, a raw disk out and in, a conversion between containers, the block map, and what a page
// shows of a disk beside that. The image is the whole file, a disk set too, and a writer gives
// back the whole file with the disk it changed, every other byte as it was. Nothing here
// touches a file or prints; everything else of the core is its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stamps.h"
#include "work.h"

namespace disk {

// What a program was told beside its files.
struct run_options {
    std::optional<std::string> format;    // -f NAME
    std::optional<std::string> diskdefs;  // the text of ./diskdefs, searched before the built-ins
    std::optional<std::string> disk;      // -d N, as given
    std::string name = "image.d88";       // the image's path, where a message names it
    std::string output;                   // the output's path, for a run that writes one
    bool text = false;                    // imgfetch -t
    bool force = false;                   // imgerase -o, imgfetch -o
    bool preserve = false;                // imgfetch -p
    std::optional<std::string> title;     // imgnew -n
    std::optional<std::string> boot;      // imgnew -b: the boot file's path
    bool stamped = false;                 // imgnew -t
    std::optional<std::string> label;     // imgnew -L
    bool dated = false;                   // imgdir -l
    bool creation = false;                // imgdir -c
    bool map = false;                     // imgdir -m
    std::optional<std::string> container; // imgconv -t TYPE
    bool lossy = false;                   // imgconv -l
    std::optional<moment> now;            // the local time now, for the calls over bytes (imgnew
                                          // -t, imgconv's ImageDisk header); none: not known
};

// A file a run gives back: imgfetch's host name and bytes.
struct named_bytes {
    std::string name;
    std::vector<unsigned char> data;
};

// How a run ended: its exit status and, when it failed, the line it prints (without its end);
// what it prints on standard output (text), the file it writes (bytes), the files imgfetch
// writes and the lines it prints on standard error on the way (messages: a world says them as
// they come, say; the runs over a file's bytes give them here).
struct run_result {
    int status = 0;
    std::string refusal;
    std::string text;
    std::vector<unsigned char> bytes;
    std::vector<named_bytes> files;
    std::vector<std::string> messages;
};

using byte_view = std::span<const unsigned char>;

// ---- The same over a file's bytes in memory. ----

// imgdir IMAGE PATTERN...
run_result run_dir(byte_view file, const std::vector<std::string>& patterns, const run_options& o);
// imgcheck IMAGE: every disk of a set, or the one -d names.
run_result run_check(byte_view file, const run_options& o);
// imgfetch IMAGE PATTERN... FOLDER
run_result run_fetch(byte_view file, const std::vector<std::string>& patterns, const run_options& o);
// imgstow IMAGE FILE... OUTPUT, each file under the path it is named by.
// `modified`: the host file's modification time, in local time, for the stamps of a disk that
// keeps them (as imgstow takes it from the file); none for a zero stamp.
struct named_view {
    std::string name;
    byte_view data;
    std::optional<moment> modified{};
};
run_result run_stow(byte_view file, const std::vector<named_view>& files, const run_options& o);

// How many bytes of host files run_stow takes for disk -d of the file: the room imgstow reads
// them into (stow::host_file_bytes of the disk's format), one after another, each as far as
// what is left of it; 0 where the disk does not open. For a front end that hands a host file
// over only as far as the run takes it.
std::size_t stow_room(byte_view file, const run_options& o);
// imgerase IMAGE PATTERN... OUTPUT
run_result run_erase(byte_view file, const std::vector<std::string>& patterns, const run_options& o);
// imgnew OUTPUT, with the boot file's bytes (o.boot names it, "boot.bin" where it does not).
run_result run_new(const run_options& o, std::optional<byte_view> boot = std::nullopt);
// imgconv IMAGE OUTPUT
run_result run_conv(byte_view file, const run_options& o);
// imgraw IMAGE OUTPUT, and imgraw -r RAW OUTPUT.
run_result run_to_raw(byte_view file, const run_options& o);
run_result run_from_raw(byte_view raw, const run_options& o);

// The block map of disk -d of the file (map_blocks), with the labels of the catalog's files, by
// the index a block names.
struct run_map {
    run_result result;
    block_map map;
    std::vector<std::string> files;
};
run_map run_block_map(byte_view file, const run_options& o);

// ---- What a page shows of a disk beside what the programs print. ----

// The formats a user may choose by name: the built-ins in their order, then those the
// definitions text defines (the first of each name) that no built-in's name already is.
std::vector<std::string> format_names(const std::optional<std::string>& diskdefs);

// One file of a disk as a table shows it.
struct shown_file {
    listed_file listed;
    std::string attributes;  // as its listing line ends (attribute_text), without the first blank
    std::string pattern;     // a name pattern that picks this file alone, "" where none does
    std::string created, updated;  // its stamps as imgdir -c and -l show them, "" for none
};
// Disk -d of a file, read as imgdir reads it: how many disks the file holds, the format the disk
// was read under, every file in the catalog's order (the order of the map's file indexes), the
// listing's summary line, the block map and its lines as imgdir -m prints them, and the time
// stamps and label that imgdir -l shows. When the disk does not open, result holds imgdir's
// refusal and the rest only the disks. `names` holds each disk's D88 name ("" for none, and for
// a disk of another container); `fitting`, where the disk could be several formats, their names.
struct disk_view {
    run_result result;
    std::size_t disks = 1;
    std::vector<std::string> names;
    std::vector<std::string> fitting;
    std::string format;
    std::vector<shown_file> files;
    std::string summary;
    block_map map;
    std::vector<std::string> map_lines;
    bool dated = false;  // the disk's directory can hold time stamps
    std::string label;   // imgdir -l's line of the disk's label, "" for none
};
disk_view run_view(byte_view file, const run_options& o);

// The problems imgcheck -d N reports for disk N of a file (the lines of run_check with that
// option, in result.text), and for each line but the last the blocks it concerns
// (problem_blocks), none where the disk does not open under the format it was checked under.
struct marked_check {
    run_result result;
    std::vector<std::vector<int>> blocks;
};
marked_check run_marked_check(byte_view file, const run_options& o);

// imgattr IMAGE ATTRIBUTES PATTERN... OUTPUT
run_result run_attr(byte_view file, std::string_view attributes, const std::vector<std::string>& patterns,
                    const run_options& o);
// imgren IMAGE OLD NEW OUTPUT
run_result run_ren(byte_view file, std::string_view old_name, std::string_view new_name, const run_options& o);

}  // namespace disk
