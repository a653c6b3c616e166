// What every D88 disk and every CP/M directory has, whatever its format: the D88 frame's header
// and track table, a sector record's header, a directory entry's fields and block slots, and how
// entries hold a file under a format's entry geometry. The default disk itself is its
// definition's alone (d88cpm in share/diskdefs), as every other format is.
//
// Header:  0-16 disk name | 17-25 reserved | 26 write protect | 27 media | 28-31 size | 32-687 track table
//
// Every multi-byte number is little-endian and handled a byte at a time.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

namespace disk {

// The D88 frame: a header, its track table (index cylinder * 2 + head), and each sector's
// record: a 16-byte header and the data.
inline constexpr int sector_header_bytes = 16;
inline constexpr int track_table_offset = 32, track_table_entries = 164;
inline constexpr int header_bytes = track_table_offset + 4 * track_table_entries;
// The most bytes an image (one disk of a file) may take, for every program and format: readers
// take no more of a file than this from a disk's start, and a definition whose image would be
// longer is a bad format.
inline constexpr std::int64_t max_image_bytes = 1L << 24;
enum : int { header_write_protect = 26, header_media = 27, header_size = 28 };
static_assert(header_bytes == 0x2B0);

// CP/M's records and directory entries.
inline constexpr int record_bytes = 128, entry_bytes = 32;
inline constexpr unsigned char free_entry = 0xE5, fill_byte = 0xFF;

// directory entry: 0 user | 1-8 name | 9-11 extension | 12 EX | 13 S1 | 14 S2 | 15 RC | 16-31 blocks
enum : int { entry_user = 0, entry_name = 1, entry_ext = 9, entry_ex = 12, entry_s1 = 13,
             entry_s2 = 14, entry_rc = 15, entry_blocks = 16 };
inline constexpr int name_bytes = 8, ext_bytes = 3;
using cpm_name = std::array<unsigned char, name_bytes + ext_bytes>;  // entry bytes 1 to 11

// Block slot j of a directory entry: one byte, or two (low first) on a disk whose block numbers
// are `wide` (more than 256 blocks).
constexpr int get_block_slot(const unsigned char* entry, int j, bool wide)
{
    return wide ? entry[entry_blocks + 2 * j] | entry[entry_blocks + 2 * j + 1] << 8 : entry[entry_blocks + j];
}
constexpr void put_block_slot(unsigned char* entry, int j, int b, bool wide)
{
    if (wide) {
        entry[entry_blocks + 2 * j] = static_cast<unsigned char>(b & 0xFF);
        entry[entry_blocks + 2 * j + 1] = static_cast<unsigned char>(b >> 8);
    } else {
        entry[entry_blocks + j] = static_cast<unsigned char>(b);
    }
}

// How a disk's directory entries hold a file: its block size, the records one entry holds and
// its extent mask (logical extents per entry, less one), as a format gives them (geometry_of).
struct entry_geometry {
    int block_bytes, records_per_entry, exm;
    constexpr int records_per_block() const { return block_bytes / record_bytes; }
    constexpr int blocks_per_entry() const { return records_per_entry / records_per_block(); }
};

// How much of the disk a file of `size` bytes takes. An empty file still takes one record and
// one block.
struct file_shape {
    std::int64_t records, blocks, entries;
};
constexpr file_shape shape_of(std::int64_t size, const entry_geometry& g)
{
    const std::int64_t records = (size - 1) / record_bytes + 1;
    const std::int64_t blocks = (size - 1) / g.block_bytes + 1;
    return {records, blocks, (blocks - 1) / g.blocks_per_entry() + 1};
}

// Records held by entry k of a file; every entry but the last is full.
constexpr int entry_records(const file_shape& shape, std::int64_t k, const entry_geometry& g)
{
    const std::int64_t left = shape.records - k * g.records_per_entry;
    return static_cast<int>(left < g.records_per_entry ? left : g.records_per_entry);
}

// Blocks held by an entry of `records` records.
constexpr int entry_block_count(int records, const entry_geometry& g)
{
    return (records + g.records_per_block() - 1) / g.records_per_block();
}

// File offset of the data for block slot j of entry k.
constexpr std::int64_t slot_offset(std::int64_t k, int j, const entry_geometry& g)
{
    return (k * g.blocks_per_entry() + j) * std::int64_t{g.block_bytes};
}

// EX and RC of entry k holding n records (1 to records_per_entry); EX counts logical extents
// of 128 records, exm + 1 to an entry. A full entry, whether another follows or not, is at
// its last logical extent with RC 128; a shorter last entry counts its records past the
// logical extents of the entries before it. An entry that holds less than one logical extent
// (64 records, on a disk of 1K blocks with 16-bit numbers) is a logical extent of its own,
// full at RC 64. EX above 31 goes on in S2.
struct extent {
    int ex, rc;
    friend constexpr bool operator==(const extent&, const extent&) = default;
};
constexpr extent extent_of(std::int64_t k, int records, const entry_geometry& g)
{
    const int base = static_cast<int>(k * (g.exm + 1));
    if (records == g.records_per_entry && records % 128 == 0) return {base + g.exm, 128};
    return {base + records / 128, records % 128};
}

static_assert(extent_of(0, 128, {2048, 256, 1}) == extent{1, 0} && extent_of(0, 256, {2048, 256, 1}) == extent{1, 128});
static_assert(extent_of(2, 64, {1024, 64, 0}) == extent{2, 64} && extent_of(2, 5, {1024, 64, 0}) == extent{2, 5});

// Fills one 32-byte directory entry of user 0: entry k of a file named `name`, holding `records`
// records in the blocks listed (entry_block_count(records) of them), each in one byte or, when
// `wide`, two (low first).
void fill_entry(unsigned char* entry, const cpm_name& name, std::int64_t k, int records, const int* block_numbers,
                const entry_geometry& g, bool wide = false);

// Reads the four bytes at p, lowest first.
constexpr std::uint32_t get4(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace disk
