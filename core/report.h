// The words the programs print for what the core found: imgdir's listing lines, imgcheck's
// report lines and the line of every refusal (an image that does not open, a format, a disk
// number, a file, a store, an erase, a name or an attribute string that is refused), made here
// once so that every front end says the same, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "work.h"

namespace disk {

// One file of a listing: " U:NAME.EXT   BYTES   NK" and its attribute words (R/O SYS ARC
// DAMAGED BAD-SECTOR), without the line's end.
std::string file_line(const listed_file& f);
// The attributes that end a file's line: " R/O", " SYS", " ARC", " DAMAGED", " BAD-SECTOR", " F1",
// " F2", " F3", " F4", each where it applies, in that order ("" for none).
std::string attribute_text(const listed_file& f);
// A listing's last line: "N files, NK used, NK free, N of N entries free".
std::string summary_line(const listing& l);
// The listing as imgdir prints it: each file's line, then the summary line, each with its end.
std::string listing_text(const listing& l);

// The block map as lines of text, without their ends: a head line that says how many blocks of
// how many bytes there are and how many bytes of system tracks come before them (none: not said); then the blocks, map_line_blocks to a line, each line
// the number of its first block right-aligned to the width of the last block's number, a space,
// and a character a block (a file's letter, or one of the map_* marks below); then the key, a
// line "L U:NAME" for each letter that the map shows, and a line of what the marks mean. The
// files that hold a block the map shows as theirs (not damaged, not a bad sector) are lettered
// in the catalog's order A to Z, then a to z; the rest past those 52 are all map_more_files, one
// key line "* N more files".
inline constexpr int map_line_blocks = 64;
inline constexpr char map_directory = '#', map_free = '.', map_unusable = '-', map_damaged = '!', map_bad_sector = '?',
                      map_more_files = '*';
std::vector<std::string> map_lines(const format& f, const catalog& c, const block_map& m);

// The line that reports a problem, without its end.
std::string problem_line(const problem& p);
// The problems a line stands for: one, or those it counts and does not list.
std::size_t problems_in(const problem& p);
// A report's last line for the image `name`: "NAME: clean" or "NAME: N problems".
std::string report_end(const std::string& name, std::size_t count);

// imgcheck's report on disk k (0 first) of a file, whose bytes are in `im` (as much as the
// reader took) and of which `length` bytes are in the file: checked under format `named`, or
// when that is null the one it is found to be for checking among `among`.
struct disk_report {
    bool checked = false;      // false: no format is taken, and the run fails on open_refusal(refusal, PATH, fitting)
    open_result refusal = open_result::unknown_format;  // unknown_format, or several_formats
    candidates fitting;        // several_formats: those that fit, in the order tried
    std::string text;          // its problem lines, each with its end; "disk N: " before each from disk 2 on
    std::size_t problems = 0;  // the problems they stand for
    std::vector<problem> found;  // the problems, one a line
    const format* checked_under = nullptr;  // the format it was checked under
};
// With `offsets` false (a store, whose offsets are not the file's), its lines name none.
disk_report report_disk(image& im, std::size_t length, std::size_t k, const format* named, const candidates& among,
                        bool offsets = true);

// The disk named with -d N of a file that holds several: N from 1 on, or 1 when none is named;
// 0 for a value that is not such a number.
inline int disk_number(const char* text)
{
    if (!text) return 1;
    long n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || n > 100000) return 0;
        n = n * 10 + (*c - '0');
    }
    return *text ? static_cast<int>(n) : 0;
}

// What every program says of a -d value that disk_number takes for no disk: "bad disk number
// VALUE: disks count from 1", an empty value shown as ''.
inline std::string bad_disk_message(const char* text)
{
    return std::string("bad disk number ") + (*text ? text : "''") + ": disks count from 1";
}

// The lines the programs refuse with, each made here once.
// -f NAME that names no usable definition: "unknown format NAME", "bad format NAME: REASON"
// (the definition's file, the keyword and line that are wrong, and why); nothing for ok.
std::string format_refusal(std::string_view name, const format_result& r);
// -d N past the disks of the file at `path`: "no disk N in PATH".
std::string no_disk_message(int disk, std::string_view path);
// An image that does not open: "bad image PATH", "unknown format PATH", "PATH could be A or B:
// name one with -f" (A, B or C for three, the formats that fit in the order they were tried),
// "PATH is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT" (nothing for ok).
std::string open_refusal(open_result result, std::string_view path, const candidates& fitting = {});
// A container too damaged to decode: "bad image PATH: REASON".
std::string bad_image_message(std::string_view path, std::string_view why);
// A pattern that matches no file, for imgdir, imgfetch and imgerase: "no file PATTERN".
std::string no_file_message(std::string_view pattern);
// A file already at a path that is not to be replaced, for imgstow and imgfetch: "file exists NAME".
std::string file_exists_message(std::string_view name);
// imgstow's: "file exists NAME", "directory full", "disk no space" (nothing for ok).
std::string stow_refusal(stow::outcome status, std::string_view name);
// imgerase's: "no file PATTERN", "read-only NAME" (nothing for ok).
std::string erase_refusal(erase_status status, std::string_view what);
// imgfetch's: "no file PATTERN", "damaged file NAME" (nothing for ok).
std::string fetch_refusal(fetch_status status, std::string_view what);
// imgfetch's warning for a file it fetches from sectors marked bad: "bad sector in NAME".
std::string bad_sector_message(std::string_view name);
// imgattr's: "bad attributes STRING", "no file PATTERN" (nothing for ok).
std::string attribute_refusal(attribute_status status, std::string_view what);
// imgren's: "bad name NEW", "no file OLD", "more than one file OLD", "file exists NEW" (nothing
// for ok).
std::string rename_refusal(rename_status status, std::string_view what);
// imgnew's and imgraw -r's for a format they cannot frame: "no shape for format NAME: its
// definition needs d88:cylinders, d88:heads and d88:sectors".
std::string no_shape_message(const format& f);
// imgnew's for a title past the header's room: "title longer than 16 bytes".
std::string title_message();
// imgnew's and imgforge's for a boot file past the system area: "system area full".
inline constexpr const char* system_full_message = "system area full";
// imgraw -r's for a raw disk of another length: "bad raw image NAME: N bytes, not LENGTHS", or,
// where the length is not known (a stream longer than the format's), "more than N bytes".
std::string bad_raw_message(std::string_view name, const raw_lengths& lengths, std::int64_t length);
// imgraw -r's without -f for a raw disk that the default disk's directory makes no sense of
// (raw_framing): "NAME does not read as a d88cpm disk: name its format with -f".
std::string not_default_disk_message(std::string_view name);

}  // namespace disk
