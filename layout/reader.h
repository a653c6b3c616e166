// Reading an image: it is loaded whole into memory and checked once, and from then on every sector
// is found by the track and sector number in its header, through one lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk.h"

namespace disk {

struct image {
    std::array<unsigned char, image_bytes> bytes;
    std::array<std::uint32_t, track_table_entries> track_table;
    // Position of each sector's data by disk order (disk_order of its address); 0 where the image
    // does not hold that sector as a well-formed 256-byte record.
    std::array<std::uint32_t, tracks * sectors_per_track> sector_at;
};

// The checks behind open_image, each also usable alone to say what is wrong with an image.

// Two tracks that the track table puts over each other, by track number (first < second).
struct track_pair {
    int first, second;
};

// Every pair of tracks 0-79 that overlap, of those that the table puts whole inside the first
// `end` bytes of an image past the header, where at least one of the two is a data track:
// system tracks are never written, so how they lie among themselves is no matter.
std::vector<track_pair> overlapping_tracks(const std::array<std::uint32_t, track_table_entries>& table,
                                           long end = image_bytes);

// Whether tracks 2 to 79 each lie whole inside the image past the header (track_inside), and none
// overlaps another track or a system track that the table lists inside the image, so that writing
// a block can never change another block, the directory or the system area.
bool track_table_sound(const std::array<std::uint32_t, track_table_entries>& table);

// Sector header fields: 0 C | 1 H | 2 R | 3 N | 4-5 sectors in track | 6 density | 7 deleted |
// 8 status | 9-13 reserved | 14-15 data size.
enum : int { head_c = 0, head_h = 1, head_r = 2, head_n = 3, head_count = 4, head_density = 6,
             head_deleted = 7, head_status = 8, head_size = 14 };

// What can be wrong with one sector header. Only a wrong size code or data size keeps the
// sector from being read; the others a checker reports.
enum header_fault : unsigned {
    wrong_cylinder = 1,   // C is not the track number
    wrong_head = 2,       // H is not 0
    wrong_size_code = 4,  // N is not 1
    wrong_count = 8,      // the sectors-in-track count is not 16
    wrong_data_size = 16, // the data size is not 256
    deleted_data = 32,    // a deleted-data mark
    error_status = 64,    // a non-zero status
};
inline constexpr unsigned unreadable_record = wrong_size_code | wrong_data_size;

// The header of record i (0-15) of the track at `entry`, which the caller has checked lies
// inside the image.
inline const unsigned char* record_header(const unsigned char* bytes, std::uint32_t entry, int i)
{
    return bytes + entry + long{i} * sector_record_bytes;
}
// A two-byte field of a sector header.
inline int header_field2(const unsigned char* head, int at) { return head[at] | head[at + 1] << 8; }

// The header_fault bits of record i of the track at `entry`, which the table lists as `track`.
unsigned header_faults(const unsigned char* bytes, std::uint32_t entry, int i, int track);

// Whether record i (0-15) of the track at `entry` holds a 256-byte sector: size code 1 and data
// size 256. The caller has checked that the track lies inside the image.
bool record_sound(const unsigned char* bytes, std::uint32_t entry, int i);
// The sector number in the header of record i.
int record_sector(const unsigned char* bytes, std::uint32_t entry, int i);

// How the 16 records of a track are numbered.
struct track_numbers {
    std::array<int, sectors_per_track> record;  // the record (0-15) holding sector r + 1; -1: none
    unsigned out_of_range;  // bit i: record i has a number outside 1-16
    unsigned repeated;      // bit i: record i has the number of an earlier record
};
track_numbers number_records(const unsigned char* bytes, std::uint32_t entry);

// Whether the track at `entry` holds 16 sound records numbered 1 to 16, each once, in any order.
// If so, `at` receives the data position of sectors 1 to 16.
bool track_sound(const unsigned char* bytes, std::uint32_t entry, std::uint32_t (&at)[sectors_per_track]);

// Takes an image of which the caller has put the first `size` bytes (at most image_bytes) into
// im.bytes. False for a bad image: shorter than a whole image; a data track (2-79) that does not
// lie whole inside the image past the header, overlaps another track or a listed system track,
// or does not hold sectors 1 to 16 as 256-byte records. System tracks are looked up by sector
// number when they are well-formed, by their place in the track otherwise, and not at all when
// the table puts them outside the image; they are never written.
bool open_image(image& im, std::size_t size);

// Whether the first `size` bytes at `bytes` (at least image_bytes of them readable when `size`
// is that large) would open as an image: the checks of open_image, without keeping anything.
bool is_image(const unsigned char* bytes, std::size_t size);

// The 256 data bytes of a sector, or nullptr if the image does not hold it.
inline unsigned char* sector(image& im, const sector_address& at)
{
    const std::uint32_t p = im.sector_at[disk_order(at)];
    return p ? im.bytes.data() + p : nullptr;
}
inline const unsigned char* sector(const image& im, const sector_address& at)
{
    const std::uint32_t p = im.sector_at[disk_order(at)];
    return p ? im.bytes.data() + p : nullptr;
}

// Directory entry i (0 to 127) of an opened image, which always holds the directory sectors.
inline unsigned char* entry(image& im, int i)
{
    return sector(im, {directory_track, 0, block_start(0).sector + i / entries_per_sector}) +
           i % entries_per_sector * entry_bytes;
}
inline const unsigned char* entry(const image& im, int i)
{
    return sector(im, {directory_track, 0, block_start(0).sector + i / entries_per_sector}) +
           i % entries_per_sector * entry_bytes;
}

}  // namespace disk
