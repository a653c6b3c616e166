// The default disk's geometry as constants, for tests that build and take apart its images
// by hand rather than through the code under test: 80 tracks of 16 sectors of 256 bytes on one
// side, two system tracks, 2K blocks, 128 directory entries (d88cpm in share/diskdefs, which the
// core reads; the tests hold the two to each other).
//
// Image:  0 header (688 bytes) | 688 track 0 | 5040 track 1 | ... | 344496 track 79 | 348848 end
// Track:  16 sector records, sector 1 first; a record is a 16-byte sector header and 256 data bytes.
// CP/M:   tracks 0-1 system area | blocks 0-1 (track 2) directory | blocks 2-154 file data.
//         Block 155 (track 79 sectors 9-16) lies on the disk but is never allocated.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "disk.h"
#include "reader.h"
#include "work.h"

namespace disk {

inline constexpr int tracks = 80, sectors_per_track = 16, sector_bytes = 256, size_code = 1;
inline constexpr int sector_record_bytes = sector_header_bytes + sector_bytes;
inline constexpr int track_bytes = sectors_per_track * sector_record_bytes;
inline constexpr int image_bytes = header_bytes + tracks * track_bytes;
inline constexpr unsigned char media_type = 0x10;
static_assert(sector_bytes == 128 << size_code);
static_assert(track_bytes == 0x1100 && image_bytes == 0x552B0);

// A raw disk: the 256 data bytes of every sector in disk order and nothing else, as other
// emulators and cpmtools take a disk.
inline constexpr std::int64_t raw_bytes = std::int64_t{tracks} * sectors_per_track * sector_bytes;
static_assert(raw_bytes == 327680);

// CP/M layout on that geometry.
inline constexpr int block_bytes = 2048;
inline constexpr int sectors_per_block = block_bytes / sector_bytes;
inline constexpr int records_per_block = block_bytes / record_bytes;
inline constexpr int system_tracks = 2, blocks = 155, first_file_block = 2;
inline constexpr int entries_per_sector = sector_bytes / entry_bytes;
inline constexpr int directory_sectors = 2 * sectors_per_block;
inline constexpr int directory_entries = directory_sectors * entries_per_sector;
inline constexpr int blocks_per_entry = 16, records_per_entry = blocks_per_entry * records_per_block;
inline constexpr int system_sectors = system_tracks * sectors_per_track;
// The most file data the disk holds: blocks 2 to 154.
inline constexpr std::int64_t data_capacity = std::int64_t{blocks - first_file_block} * block_bytes;
static_assert(sectors_per_track % sectors_per_block == 0, "a block never crosses a track");
static_assert(directory_entries == 128 && records_per_entry == 256);
static_assert(blocks <= 256, "a block number fits in one allocation byte");
static_assert(system_tracks * sectors_per_track + blocks * sectors_per_block <= tracks * sectors_per_track);

// Its entries' geometry, and the entry arithmetic under it.
inline constexpr entry_geometry default_geometry{block_bytes, records_per_entry, 1};
constexpr file_shape shape_of(std::int64_t size) { return shape_of(size, default_geometry); }
constexpr int entry_records(const file_shape& shape, std::int64_t k) { return entry_records(shape, k, default_geometry); }
constexpr int entry_block_count(int records) { return entry_block_count(records, default_geometry); }
constexpr std::int64_t slot_offset(std::int64_t k, int j) { return slot_offset(k, j, default_geometry); }
constexpr extent extent_of(std::int64_t k, int records) { return extent_of(k, records, default_geometry); }
inline void fill_entry(unsigned char* entry, const cpm_name& name, std::int64_t k, int records, const int* block_numbers)
{
    fill_entry(entry, name, k, records, block_numbers, default_geometry);
}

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

static_assert(block_start(0) == sector_address{2, 0, 1});
static_assert(block_start(1) == sector_address{2, 0, 9});
static_assert(block_start(154) == sector_address{79, 0, 1});

// A sector of an opened default disk by its address, which on that disk is logical sector
// disk_order(at).
inline const unsigned char* sector(const image& im, const sector_address& at) { return logical_sector(im, disk_order(at)); }

// Track-table entry `index` (track * 2 + side) of a loaded image.
constexpr std::uint32_t track_entry(const unsigned char* image, int index)
{
    return get4(image + track_table_offset + 4 * index);
}

// The raw view of an opened image in one piece: its pieces (raw_spans) back to back.
inline std::vector<unsigned char> raw_out(const image& im)
{
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(im.raw_bytes));
    for (const std::span<const unsigned char> p : raw_spans(im)) raw.insert(raw.end(), p.begin(), p.end());
    return raw;
}

}  // namespace disk

namespace stow {

// imgstow reads a host file on the default disk up to the file area's bytes: tracks 2 to 79.
inline constexpr std::int64_t default_host_file_bytes =
    std::int64_t{disk::tracks - disk::system_tracks} * disk::sectors_per_track * disk::sector_bytes;
static_assert(default_host_file_bytes == 0x4E000 && default_host_file_bytes > disk::data_capacity);

}  // namespace stow
