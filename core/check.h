// Checking a whole image: every problem found in its frame, sector headers and directory, as
// plain values. The checks are the rules that open_image and read_directory apply, asked one
// track, sector or entry at a time, and a few more that only a checker needs.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "format.h"
#include "reader.h"

namespace disk {

enum class problem_kind {
    // The file. offset: where the file ends (short) or the image ends (long); value: the file's
    // length (short), the bytes past the end (long), the header's disk size (size field);
    // expected: the image's length.
    file_short,
    file_long,
    size_field,
    // The track table, for track `track` (with `side` when `sided`). offset: its table entry's
    // value (in header, past end, overlap); value: the end it runs past, or the further tracks
    // that overlap it, not named; other, other_side: the track it overlaps. An extra entry names `track` and `side` of an index the disk does not
    // have, offset: the entry's value.
    track_missing,
    track_in_header,
    track_past_end,
    track_overlap,
    track_extra,
    // Every sector header checked on side `side` carries head byte `value`, not the format's
    // `expected`: one problem for the side, and none for each of its sectors.
    side_head,
    // A sector header of `track`: offset of the record, `record` its place (1 first), `sector`
    // the number in its header, value: the field that is wrong, expected: what it should be (the
    // highest sector number, for a number out of range, and `other` the lowest). A missing
    // sector names only `sector`; a repeated number names in `other` the record that has it first.
    sector_cylinder,
    sector_head,
    sector_number,
    sector_repeated,
    sector_missing,
    sector_size_code,
    sector_count,
    sector_data_size,
    sector_deleted,
    sector_status,
    // The problems of `track`'s sector headers past the first 256 listed: value, how many.
    sector_more,
    // A directory entry `entry` at `offset`. value: the user byte, the first bad name byte (at
    // entry byte `other`), the RC, S1 (byte count), or the number of blocks listed (with `expected` the number its
    // `records` need); block: a bad block number, value to expected the file blocks.
    entry_user,
    entry_name,
    entry_record_count,
    entry_byte_count,
    entry_block,
    entry_block_count,
    // An entry at `offset`: a name byte '*', '?' or '.' (value, at entry byte `other`), a name
    // of spaces only, an RC below 128 (value) in an entry before its file's last.
    entry_name_reserved,
    entry_name_blank,
    entry_record_count_short,
    // A time stamp in entry `entry` at `offset` (a stamps entry, or a label) of entry `other`
    // (-1: the label's own): its first (sector 0: creation or access) or second (1:
    // modification) stamp has an hour or minute byte `value` that is not BCD 0 to `expected`
    // (23 or 59).
    stamp_time,
    // A stamps entry `entry` at `offset` out of its place: not the fourth entry of its four.
    stamps_misplaced,
    // The label, entry `entry` at `offset`, of mode byte `value`: it turns on both creation and
    // access stamps, which a label does only one at a time; or it turns on stamps that the
    // directory lacks: `expected` fourth entries, entry `other` the first, hold no stamps entry.
    label_stamps_both,
    label_stamps_missing,
    // Block `block`, listed by entry `entry` and again by entry `other` (the same one when an
    // entry lists it twice).
    block_twice,
    // A file (`file`, "U:NAME.EXT"): entry numbers value to expected that no entry has, or entry
    // number value in both entry `entry` and entry `other`.
    entry_number_missing,
    entry_number_repeated,
};

struct problem {
    problem_kind kind;
    std::int64_t offset = -1;
    int track = -1, side = 0, record = -1, sector = -1;
    int entry = -1, other = -1, block = -1;
    std::int64_t value = 0, expected = 0, records = 0;
    std::string file{};
    bool sided = false;  // the disk has two sides: tracks are named with theirs
    int other_side = 0;
};

// Every problem of an image file `size` bytes long whose first bytes the caller has put into
// im.bytes (room made for them, and for least_disk_bytes() at least), under format `f`; the rest of im
// is the checker's to use. In order: the file, the track table, the sector headers (a head byte
// wrong on a whole side, then track by track), the directory entries, the files. A sector
// header's head byte is the format's for its side; without a shape, the one most headers of
// the side carry (the side's number where as many carry that). A short file is checked as far as it goes; the
// directory is checked when all its sectors can be found.
std::vector<problem> check_image(image& im, std::size_t size, const format& f = default_format());

// The problems of an opened image's directory: its entries and its files.
std::vector<problem> check_directory(const image& im);


}  // namespace disk
