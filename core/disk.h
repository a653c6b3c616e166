// The default disk, the one imgforge builds: a D88 image of one fixed geometry carrying a CP/M
// disk (the built-in format d88cpm), and the D88 container's own constants.
//
// Image:  0 header (688 bytes) | 688 track 0 | 5040 track 1 | ... | 344496 track 79 | 348848 end
// Header: 0-16 disk name | 17-25 reserved | 26 write protect | 27 media | 28-31 size | 32-687 track table
// Track:  16 sector records, sector 1 first; a record is a 16-byte sector header and 256 data bytes.
// CP/M:   tracks 0-1 system area | blocks 0-1 (track 2) directory | blocks 2-154 file data.
//         Block 155 (track 79 sectors 9-16) lies on the disk but is never allocated.
//
// Every multi-byte number is little-endian and handled a byte at a time.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

namespace disk {

// Image geometry.
inline constexpr int tracks = 80, sectors_per_track = 16, sector_bytes = 256, size_code = 1;
inline constexpr int sector_header_bytes = 16, sector_record_bytes = sector_header_bytes + sector_bytes;
inline constexpr int track_bytes = sectors_per_track * sector_record_bytes;
inline constexpr int track_table_offset = 32, track_table_entries = 164;
inline constexpr int header_bytes = track_table_offset + 4 * track_table_entries;
inline constexpr int image_bytes = header_bytes + tracks * track_bytes;
inline constexpr unsigned char media_type = 0x10;
// The most bytes an image (one disk of a file) may take, for every program and format: readers
// take no more of a file than this from a disk's start, and a definition whose image would be
// longer is a bad format.
inline constexpr std::int64_t max_image_bytes = 1L << 24;
enum : int { header_write_protect = 26, header_media = 27, header_size = 28 };

static_assert(sector_bytes == 128 << size_code);
static_assert(track_bytes == 0x1100 && header_bytes == 0x2B0 && image_bytes == 0x552B0);

// A raw disk: the 256 data bytes of every sector in disk order and nothing else, as other
// emulators and cpmtools take a disk.
inline constexpr std::int64_t raw_bytes = std::int64_t{tracks} * sectors_per_track * sector_bytes;
static_assert(raw_bytes == 327680);

// CP/M layout on that geometry.
inline constexpr int record_bytes = 128, block_bytes = 2048;
inline constexpr int sectors_per_block = block_bytes / sector_bytes;
inline constexpr int records_per_block = block_bytes / record_bytes;
inline constexpr int system_tracks = 2, blocks = 155, first_file_block = 2;
inline constexpr int entry_bytes = 32, entries_per_sector = sector_bytes / entry_bytes;
inline constexpr int directory_sectors = 2 * sectors_per_block;
inline constexpr int directory_entries = directory_sectors * entries_per_sector;
inline constexpr int blocks_per_entry = 16, records_per_entry = blocks_per_entry * records_per_block;
inline constexpr int system_sectors = system_tracks * sectors_per_track;
// The most file data the disk holds: blocks 2 to 154.
inline constexpr std::int64_t data_capacity = std::int64_t{blocks - first_file_block} * block_bytes;
inline constexpr unsigned char free_entry = 0xE5, fill_byte = 0xFF;

// directory entry: 0 user | 1-8 name | 9-11 extension | 12 EX | 13 S1 | 14 S2 | 15 RC | 16-31 blocks
enum : int { entry_user = 0, entry_name = 1, entry_ext = 9, entry_ex = 12, entry_s1 = 13,
             entry_s2 = 14, entry_rc = 15, entry_blocks = 16 };
inline constexpr int name_bytes = 8, ext_bytes = 3;
using cpm_name = std::array<unsigned char, name_bytes + ext_bytes>;  // entry bytes 1 to 11

static_assert(sectors_per_track % sectors_per_block == 0, "a block never crosses a track");
static_assert(directory_entries == 128 && records_per_entry == 256);
static_assert(blocks <= 256, "a block number fits in one allocation byte");
static_assert(system_tracks * sectors_per_track + blocks * sectors_per_block <= tracks * sectors_per_track);

// A sector named by track, side and sector number; ordered in disk order.
struct sector_address {
    int track, side, sector;
    friend constexpr auto operator<=>(const sector_address&, const sector_address&) = default;
};

// Steps an address to the following sector. There is no end-of-disk check: callers bound it.
constexpr void next(sector_address& at)
{
    if (++at.sector > sectors_per_track) {
        at.sector = 1;
        if (++at.side > 0) {
            at.side = 0;
            ++at.track;
        }
    }
}

// Index of the sector in disk order, 0 for track 0 sector 1.
constexpr int disk_order(const sector_address& at)
{
    return at.track * sectors_per_track + at.sector - 1;
}

// The track-table entry that a fresh image holds at index track * 2 + side.
constexpr std::uint32_t track_offset(int index)
{
    const int track = index / 2, side = index % 2;
    return side == 0 && track < tracks ? header_bytes + track * track_bytes : 0;
}

// Image position of a sector's first data byte, given its track's table entry.
constexpr std::int64_t sector_data(std::uint32_t entry, int sector)
{
    return std::int64_t{entry} + std::int64_t{sector - 1} * sector_record_bytes + sector_header_bytes;
}

// Whether a track-table entry puts a track's start inside the header.
constexpr bool track_in_header(std::uint32_t entry) { return entry < header_bytes; }

// Whether a track-table entry puts part of a track at or past byte `end` of an image.
constexpr bool track_past(std::uint32_t entry, std::int64_t end) { return std::int64_t{entry} > end - track_bytes; }

// Whether a track-table entry puts a whole track inside an image, past the header.
constexpr bool track_inside(std::uint32_t entry)
{
    return !track_in_header(entry) && !track_past(entry, image_bytes);
}

// First sector of block b (0 to 154); its 8 sectors follow on the same track.
constexpr sector_address block_start(int block)
{
    return {block / 2 + system_tracks, 0, (block * block_bytes) % (2 * block_bytes) / sector_bytes + 1};
}

// Image position of directory entry i (0 to 127), given the table entry of the directory track.
inline constexpr int directory_track = block_start(0).track;
constexpr std::int64_t entry_position(std::uint32_t entry, int i)
{
    return sector_data(entry, block_start(0).sector + i / entries_per_sector) + i % entries_per_sector * entry_bytes;
}

constexpr bool block_first_sector(int sector) { return (sector - 1) * sector_bytes % block_bytes == 0; }
constexpr bool block_last_sector(int sector) { return sector * sector_bytes % block_bytes == 0; }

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
// its extent mask (logical extents per entry, less one). These defaults are this disk's; other
// formats give their own.
struct entry_geometry {
    int block_bytes = disk::block_bytes, records_per_entry = disk::records_per_entry, exm = 1;
    constexpr int records_per_block() const { return block_bytes / record_bytes; }
    constexpr int blocks_per_entry() const { return records_per_entry / records_per_block(); }
};

// How much of the disk a file of `size` bytes takes. An empty file still takes one record and
// one block.
struct file_shape {
    std::int64_t records, blocks, entries;
};
constexpr file_shape shape_of(std::int64_t size, const entry_geometry& g = {})
{
    const std::int64_t records = (size - 1) / record_bytes + 1;
    const std::int64_t blocks = (size - 1) / g.block_bytes + 1;
    return {records, blocks, (blocks - 1) / g.blocks_per_entry() + 1};
}

// Records held by entry k of a file; every entry but the last is full.
constexpr int entry_records(const file_shape& shape, std::int64_t k, const entry_geometry& g = {})
{
    const std::int64_t left = shape.records - k * g.records_per_entry;
    return static_cast<int>(left < g.records_per_entry ? left : g.records_per_entry);
}

// Blocks held by an entry of `records` records.
constexpr int entry_block_count(int records, const entry_geometry& g = {})
{
    return (records + g.records_per_block() - 1) / g.records_per_block();
}

// File offset of the data for block slot j of entry k.
constexpr std::int64_t slot_offset(std::int64_t k, int j, const entry_geometry& g = {})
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
constexpr extent extent_of(std::int64_t k, int records, const entry_geometry& g = {})
{
    const int base = static_cast<int>(k * (g.exm + 1));
    if (records == g.records_per_entry && records % 128 == 0) return {base + g.exm, 128};
    return {base + records / 128, records % 128};
}

static_assert(block_start(0) == sector_address{2, 0, 1});
static_assert(block_start(1) == sector_address{2, 0, 9});
static_assert(block_start(154) == sector_address{79, 0, 1});
static_assert(extent_of(0, 128) == extent{1, 0} && extent_of(0, 256) == extent{1, 128});
static_assert(extent_of(2, 64, {1024, 64, 0}) == extent{2, 64} && extent_of(2, 5, {1024, 64, 0}) == extent{2, 5});

// Fills one 32-byte directory entry of user 0: entry k of a file named `name`, holding `records`
// records in the blocks listed (entry_block_count(records) of them), each in one byte or, when
// `wide`, two (low first).
void fill_entry(unsigned char* entry, const cpm_name& name, std::int64_t k, int records, const int* block_numbers,
                const entry_geometry& g = {}, bool wide = false);

// Reads the four bytes at p, lowest first.
constexpr std::uint32_t get4(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Track-table entry `index` (track * 2 + side) of a loaded image.
constexpr std::uint32_t track_entry(const unsigned char* image, int index)
{
    return get4(image + track_table_offset + 4 * index);
}

}  // namespace disk
