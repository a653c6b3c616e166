// What each program does, as calls over bytes in memory that return values: the listing of
// imgdir, the files imgfetch gets and the host names it gives them, what imgstow stores,
// imgerase erases and imgcheck finds, the new disks of imgnew and imgforge, the raw disk of
// imgraw both ways, and the map of what holds each block. Each takes an opened image (or the
// bytes of the files it is made of) and what the program was told, and returns the result or,
// when refused, why. None reads or writes a file, prints or ends the program: the programs do
// that around them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "detect.h"
#include "directory.h"
#include "disk.h"
#include "format.h"
#include "reader.h"
#include "stow.h"
#include "writer.h"

namespace disk {

// ---- Listing (imgdir). ----

// One file as a listing shows it.
struct listed_file {
    int user;
    std::string name;  // display_name
    long long bytes;
    int kib;           // the blocks it takes, in KiB
    bool read_only, system, archived, damaged, bad_sector;
    unsigned f_attributes = 0;  // F1 to F4, as file::f_attributes
};
struct listing {
    const char* unmatched = nullptr;  // the first pattern that matches no file: nothing is listed
    std::vector<listed_file> files;   // those the patterns pick, in directory order
    std::size_t file_count = 0;       // every file on the disk
    int used_kib = 0, free_kib = 0, free_entries = 0, entries = 0;
};
// The files of the opened image that match any of `count` patterns (every file with none),
// and the disk's summary.
listing list_files(const image& im, const char* const* patterns, int count);
// The same from the image's catalog `c`, read once by a caller that needs it too.
listing list_files(const image& im, const catalog& c, const char* const* patterns, int count);
// The same of the files `chosen` picked from `c` (select_files), for a caller that needs the
// selection too.
listing list_selected(const image& im, const catalog& c, const selection& chosen);

// ---- Fetching (imgfetch). ----

// The host name of a CP/M file: NAME.EXT without the padding spaces (no dot for an empty
// extension), letters in lower case, digits and the marks $#-_!@&%(){}~^' as they are, any
// other byte (a dot, a slash, a space, a control byte) '_'. Its only dot is the one it adds, so
// it can name neither a path outside a folder nor a hidden file; an empty name part becomes "_"
// for that reason too.
std::string host_name(const cpm_name& name);

// A CP/M text as a host text: it ends at the first 0x1A, or else before the NUL bytes that end
// its last record, and each line end becomes LF: CR LF, and WordStar's soft line end, CR LF with
// bit 7 set in the CR (0x8D 0x0A) or in both (0x8D 0x8A). A CR on its own stays, and so does
// every other byte, bit 7 and all, as cpmcp -t keeps it: a text in a code of 8 bits (katakana)
// needs it.
inline constexpr unsigned char soft_cr = 0x8D, soft_lf = 0x8A;
void to_text(std::vector<unsigned char>& data);

enum class fetch_status { ok, no_file, damaged_file };
struct fetch_plan {
    fetch_status status = fetch_status::ok;
    std::string what;                      // the pattern (no_file) or the file's label (damaged_file)
    std::vector<const file*> files;        // into the catalog, in directory order, each once
    std::vector<std::string> host_names;   // host_name of each
    std::vector<std::string> bad_sectors;  // the labels of those in sectors marked bad: fetched still
};
// The files of `c` (the opened image's catalog) that the patterns pick for fetching: refused
// when a pattern matches none or a file picked is damaged.
fetch_plan plan_fetch(const image& im, const catalog& c, const char* const* patterns, int count);
// The bytes of a file that plan_fetch picked, after the text rule when `text` is set, into
// `data`, whose room is kept for the next file.
void fetched_bytes(const image& im, const file& f, bool text, std::vector<unsigned char>& data);
// The first of a plan's host names that an earlier one has, or names.size() for none: two files
// of one host name would overwrite each other in a folder, so a run into one is refused there.
std::size_t first_repeated(const std::vector<std::string>& names);

// ---- Storing (imgstow). ----

// A host file to store: its path, whose base name gives the CP/M name (stow::name_of), and its
// bytes; and where the disk keeps time stamps, the creation and update stamps its entries get
// (zero, no date, unless set).
struct host_file {
    std::string_view path;
    std::span<const unsigned char> bytes;
    std::array<unsigned char, stamp_slot_bytes> stamps{};
};
// The host files of one run as imgstow takes them: one after another into the room of `size`
// bytes (stow::host_file_bytes of the image's format), each given what room is left, the last
// one cut where the room ends, and none taken once it is full.
struct host_room {
    explicit host_room(std::size_t room) : size(room) {}

    std::size_t size;
    std::size_t used = 0;
    std::vector<host_file> files;  // those taken, in order, with the bytes kept of each

    bool full() const { return used >= size; }
    std::size_t left() const { return size - used; }
    // Takes the file at `path` with as many of its bytes as there is room for, and the stamps
    // its entries are to get.
    void take(std::string_view path, std::span<const unsigned char> bytes,
              const std::array<unsigned char, stamp_slot_bytes>& stamps = {})
    {
        const std::span<const unsigned char> kept = bytes.first(std::min(bytes.size(), left()));
        files.push_back({path, kept, stamps});
        used += kept.size();
    }
};
struct store_result {
    stow::outcome status;
    std::size_t failed;  // the file that could not be stored, when the status is not ok
};
// Stores the files in order into the image opened in `s` (stow::open_image), as stow::store
// does each; stops at the first that cannot be stored, and then the image is not to be written.
store_result store_files(stow::state& s, const std::vector<host_file>& files);

// ---- Erasing (imgerase). ----

enum class erase_status { ok, no_file, read_only };
struct erase_result {
    erase_status status;
    std::string what;  // the pattern (no_file) or the file's label (read_only)
};
// Erases the files that match any of `count` patterns from the opened image, marking each of
// their directory entries free; read-only files only with `force`. Every pattern is checked
// before anything changes; a file matched by several patterns is erased once, a damaged file
// like any other.
erase_result erase_files(image& im, const char* const* patterns, int count, bool force);

// ---- Attributes (imgattr). ----

// An attribute string as cpmchattr reads it, one character at a time in either case: 1 to 4 are
// F1 to F4, r read-only, s system, a archived; n clears them all; after an m the characters
// clear instead of set, until the next m. An empty string changes nothing.
enum class attribute_status { ok, bad_attributes, no_file };
struct attribute_result {
    attribute_status status;
    std::string what;  // the string (bad_attributes) or the pattern (no_file)
};
// The attribute bits (bit 7 of name bytes 1 to 8 and of the extension's 3) that `attributes`
// makes of `bits`, the same bits of an entry: F5 to F8 come out clear, as cpmchattr leaves them.
// False for a string with any other character.
bool apply_attributes(std::string_view attributes, unsigned& bits);
// Changes the attributes of the files that match any of `count` patterns in the opened image:
// each file's, every bit that any of its entries holds (as read_directory reads them), changed
// by the string, go into every one of its entries; nothing else changes. The string and every pattern are checked
// before anything changes; a damaged file is changed like any other.
attribute_result change_attributes(image& im, std::string_view attributes, const char* const* patterns, int count);

// ---- Renaming (imgren). ----

// OLD is a pattern that must pick exactly one file; NEW is [U:]NAME[.EXT], a name as
// stow::exact_name takes one, and a user the format's system knows (0 to 15, to 31 on P2DOS
// disks: all_users), the file's own without one.
enum class rename_status { ok, bad_name, no_file, more_than_one, file_exists };
struct rename_result {
    rename_status status;
    std::string what;  // NEW as given (bad_name, file_exists) or OLD as given
};
// Renames the file OLD picks in the opened image to NEW, as CP/M's REN does: every entry of it
// gets the new user and name, each name byte keeping its attribute bit; nothing else changes, so
// its time stamps stay. Refused when a file of that user already has that name, or one alike to
// it but for case (names_alike; attribute bits aside), the file itself too unless NEW changes
// the case of its name.
rename_result rename_file(image& im, std::string_view old_name, std::string_view new_name);

// ---- Checking (imgcheck) is check_image (check.h) under the format detect_format finds. ----

// ---- A new disk (imgnew). ----

enum class new_status { ok, no_shape, system_full };
struct made_image {
    new_status status;
    std::vector<unsigned char> bytes;  // the whole image when ok
};
// A new, blank image of format `f`: every sector formatted, every data byte blank_byte, the
// boot file's `boot_size` bytes at `boot` (when not null) at the start of the system area, and
// `title` (at most title_bytes) in the header.
made_image new_disk(const format& f, const unsigned char* boot, std::size_t boot_size, std::string_view title);

// ---- The default bootable disk (imgforge). ----

// Its four files, in the order they are read and laid down: the boot loader, the CP/M system
// and the BIOS back to back on the system tracks, and the program whose entries the directory
// holds, from block 2 on.
inline constexpr const char* forge_files[] = {"mybootsr.bin", "cpm.bin", "mybiossr.bin", "width.com"};
inline constexpr int forge_system_files = 3;
// The most bytes of each file that can be of use: the system area for the system files, the
// file area for the program; one more tells a file too large.
std::size_t forge_room(int file);

enum class forge_status { ok, system_full, disk_full, incomplete };
// The default disk with the files whose bytes are given, in the order of forge_files: system_full
// or disk_full for the first that does not fit; incomplete when all given fit but fewer than
// four are given (the caller could not read the next).
struct forged_image {
    forge_status status;
    std::vector<unsigned char> bytes;  // the whole image when ok
};
forged_image forge_disk(const std::vector<std::span<const unsigned char>>& files);

// ---- The raw disk (imgraw, imgraw -r). ----

// The raw view of the opened image as pieces in disk order, none copied: every sector's data,
// spans of the image's bytes, and of constant fill_byte bytes for a sector that the image does
// not hold, so that every sector keeps its place.
std::vector<std::span<const unsigned char>> raw_spans(const image& im);

// How a raw disk goes into an image: framed; not of a length its format's shape holds; or, with
// no format named, not one that the default disk's directory makes sense of.
enum class raw_status { ok, bad_length, not_default_disk };
struct framed_image {
    raw_status status;
    std::vector<unsigned char> bytes;  // the whole image when ok
};
// The lengths a raw disk of the shape may have: the raw view, and, when the shape has fill after
// its first tracks, also the tracks' sectors back to back (the view without the fill; else 0).
struct raw_lengths {
    std::size_t view, without_fill;
    bool fit(std::size_t size) const { return size == view || (without_fill > 0 && size == without_fill); }
};
raw_lengths raw_lengths_of(const disk_shape& shape);
// Whether imgraw -r frames the `size` raw bytes at `raw`, and as which format: `named`, the
// format named with -f (which must have a shape), as told; with none, the default disk, and then
// only where its directory makes sense of them (directory_sound), as detection judges a disk, so
// that a raw disk of another machine of the same length is not framed blindly. The length is
// one of raw_lengths_of's either way.
raw_status raw_framing(const format* named, const unsigned char* raw, std::size_t size);
// A new image of format `f`, which has a shape, framing the `size` raw bytes at `raw` (one of
// raw_lengths_of's lengths; else bad_length), as imgnew frames a new disk.
framed_image raw_in(const format& f, const unsigned char* raw, std::size_t size);
// The same image as pieces over the raw bytes (frame_pieces), which must outlive them: the raw
// disk is not copied.
struct framed_pieces {
    raw_status status;
    frame_in_pieces frame;  // when ok
};
framed_pieces raw_in_pieces(const format& f, const unsigned char* raw, std::size_t size);

// ---- The block map. ----

// What holds a block of the file area. A block claimed by a damaged file is damaged, one that
// holds a sector marked bad (or that the image lacks) is bad_sector, whoever holds it.
enum class block_holder { directory, file, free, unusable, damaged, bad_sector };
struct block_use {
    block_holder holder;
    int file = -1;  // the file (index into the catalog's files) whose block it is; -1 for none
};
struct block_map {
    std::int64_t system_bytes = 0;  // the system area before the blocks: the boot tracks
    std::vector<block_use> blocks;  // block 0 first, every block of the file area
};
// The map of the opened image with catalog `c`: the directory's blocks, each file's (the first
// file to claim a block claiming it), those free, those that are never allocated (unusable),
// and the damaged and bad ones.
block_map map_blocks(const image& im, const catalog& c);

// The blocks of the file area that each problem concerns, for a map to mark: the block whose
// sector record (its header or data) holds the offset the problem names, so a sector, the first
// record of a track, a directory entry; and a block claimed twice. None for the others (the
// file, the track table, a file's entry numbers) or where the opened image `im`, the disk the
// problems were found in, does not hold the place.
std::vector<std::vector<int>> problem_blocks(const image& im, const std::vector<problem>& problems);

}  // namespace disk
