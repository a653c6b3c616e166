// The disk of sectors: the picture of a disk that lies between every container (D88, a raw
// disk, ...) and the file system. A disk is tracks of sectors, each sector as its ID field says
// (cylinder, head, record, size code), its recording, its marks and status as flags, and where
// its data lies in the container's bytes. A container indexes its bytes into one (containers.h);
// the CP/M side reads and writes logical sectors through it only and never sees a container's
// own bytes, so that whether a sector is bad or was written comes from its flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "format.h"

namespace disk {

// A sector's marks and status.
enum sector_flag : std::uint8_t {
    sector_deleted = 1,        // a deleted-data mark
    sector_data_error = 2,     // a data CRC error
    sector_id_error = 4,       // an ID CRC error
    sector_no_data = 8,        // an ID without data
    sector_other_status = 16,  // a status of the container's that is none of these
    sector_written = 32,       // written by this run: sound now, whatever it was
};
// The flags that make a sector bad: any mark or status.
inline constexpr std::uint8_t sector_faults =
    sector_deleted | sector_data_error | sector_id_error | sector_no_data | sector_other_status;

// A sector's ID field: C H R N.
struct sector_id {
    std::uint8_t cylinder, head, record, size_code;
};

struct disk_sector {
    std::uint32_t at;  // its data's first byte in the container's bytes
    int bytes;         // its data's length
    sector_id id;
    recording density : 8;
    std::uint8_t flags;
};
static_assert(sizeof(disk_sector) == 16, "a sector's place in the index stays small");

// A track: its sectors, sectors[first] to sectors[first + count - 1] of the disk, in the order
// the container holds them (the interleave kept).
struct sector_track {
    int cylinder, head;
    std::uint32_t first, count;
};

struct sector_disk {
    std::vector<sector_track> tracks;
    std::vector<disk_sector> sectors;
    // Whether no sector carries a mark or an error status, as most disks' do not: then none need
    // be looked at to know that it is sound. False where the container that built the disk does
    // not say.
    bool all_sound = false;
    void clear()
    {
        tracks.clear();
        sectors.clear();
        all_sound = false;
    }
};

// ---- A disk of sectors placed in the raw view of a format: what a container's index gives. ----

// A byte buffer that grows without zeroing what it gains: it is filled from a file at once.
template <class T>
struct uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uninitialised<U>;
    };
    uninitialised() = default;
    template <class U>
    uninitialised(const uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A>
    void construct(U* p, A&&... a) { ::new (static_cast<void*>(p)) U(std::forward<A>(a)...); }
};
using byte_buffer = std::vector<unsigned char, uninitialised<unsigned char>>;

// One piece of the raw view: `bytes` data bytes at image offset `at` (0: the image does not
// hold them, and they read as fill_byte), of sector `sector` of the disk of sectors (-1: none).
struct raw_piece {
    std::uint32_t at;
    int bytes;
    std::int32_t sector = -1;
};
// The pieces in order. Every piece is written as the view is built, so it grows without zeroing.
using raw_pieces = std::vector<raw_piece, uninitialised<raw_piece>>;

// One track as a container holds it.
struct sector_ref {
    int number;          // R
    int record;          // its place in the track, 0 first
    std::uint32_t at;    // its data
    int bytes;           // its data size
};
struct track_read {
    bool whole = false;         // every record lies inside the disk, past the table
    bool numbered = false;      // no two records of one number
    std::uint32_t start = 0, stop = 0;  // the records' extent
    std::vector<sector_ref> sectors;    // by number when numbered, else by place
};
// A track of the raw view: what was read of it (its extent in the container's bytes), and
// whether it holds part of the file area.
struct placed_track {
    int index = -1;  // the container's track number, cylinder * 2 + head; -1: it does not hold it
    int place = -1;  // the track number of its place, also where the container does not hold it
    track_read read;
    bool fits = false;
    bool file_area = false;
};

// A container's bytes indexed under a format: the tracks of the raw view in its order, the raw
// view (the pieces of track k are first_piece[k] to first_piece[k + 1] - 1), the disk of sectors
// the pieces are of, and the container's own table of where its tracks lie (for a checker).
// With `sectors_wanted` false (a look that keeps nothing, or a checker's), the disk of sectors
// may stay empty and the pieces without their sectors, where the format has a shape.
struct placement {
    bool sectors_wanted = true;
    std::vector<placed_track> tracks;
    raw_pieces raw;
    std::vector<std::size_t> first_piece;
    sector_disk sectors;
    std::vector<std::uint32_t> table;
};

// ---- A file of several disks. ----

// Where one disk of a file lies.
struct disk_extent {
    std::size_t start, length;
};

// Puts up to `n` bytes of the file from byte `at` on into `to` and tells how many it put: fewer
// at the end of the file or on a read error.
using byte_reader = std::function<std::size_t(std::size_t at, unsigned char* to, std::size_t n)>;

// The size code N of a sector of `bytes` data bytes (128 << N), or -1.
constexpr int size_code_of(int bytes)
{
    for (int n = 0; n < 8; ++n)
        if (128 << n == bytes) return n;
    return -1;
}

}  // namespace disk
