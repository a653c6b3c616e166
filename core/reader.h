// Reading an image under a format: its container indexes its bytes once into the disk of
// sectors placed in the format's raw view (sectors.h, d88.h), and from then on every logical
// sector of the format is found through one table, and read and written through the disk of
// sectors. A format addresses the raw view as cpmtools addresses a raw disk file (format.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d88.h"
#include "disk.h"
#include "format.h"
#include "decoded.h"
#include "sectors.h"

namespace disk {

struct container;

struct image {
    // The file's first bytes: at least least_disk_bytes() of room, `size` of them read.
    byte_buffer bytes = byte_buffer(least_disk_bytes());
    std::size_t size = 0;
    const container* kind = nullptr;  // the container the bytes are in (containers.h)
    // Where the bytes are the store of a container decoded (store.h): that container, and what
    // is kept of its disk beside the store; null for bytes read as they lie in the file.
    const container* source = nullptr;
    decoded_disk kept;
    format fmt;
    std::array<std::uint32_t, track_table_entries> track_table{};  // 0 where no track
    sector_disk sectors;                   // the disk of sectors the bytes hold
    std::vector<std::uint32_t> sector_at;  // the piece of each logical sector, plus 1; 0 where absent
    raw_pieces raw;                        // the raw view, in order
    // Where every piece of the raw view is a sector of seclen bytes, as on most disks, sector_at
    // stays empty: logical sector n below `by_place` (the sectors of the logical tracks the raw
    // view holds whole) is piece first_piece + (n / sectrk) * sectrk + skewtab[n % sectrk],
    // first_piece + n where the skew leaves every sector in its place.
    bool pieces_alike = false, unskewed = false;
    std::int64_t by_place = 0, first_piece = 0;
    std::int64_t raw_bytes = 0;
    std::vector<int> missing_tracks;       // without a shape: the track-table index of each
                                           // track of the file area that the image lacks
};

// Opens the `size` bytes at `bytes` as an image under format `f`: those in out->bytes (the
// caller has put them there, room for them made), or else a copy of them taken into it. False
// for a bad image: one that does not hold what the format addresses (a file-area track missing,
// malformed, holding other sectors or lying over another track). With `out` null, only says
// whether it would open.
bool open_under(const unsigned char* bytes, std::size_t size, const format& f, image* out);
inline bool open_image(image& im, std::size_t size, const format& f = default_format())
{
    return open_under(im.bytes.data(), size, f, &im);
}

// Indexes what a checker can find of an image that need not open: the sectors of every track
// that fits the format's shape (every numbered track without a shape), nothing of the others,
// in the raw view; the disk of sectors stays unbuilt where the format has a shape.
void index_what_fits(image& im, std::size_t size, const format& f);

// The track of the shape (0 first, in track-table order) at track-table index i, or -1 for an
// index outside the shape.
int shape_track(const disk_shape& shape, int index);

// The track of the shape that holds raw-view byte `off`, or the track count past the end; the
// track before the fill for a byte of it.
inline int raw_track_at(const disk_shape& shape, std::int64_t off)
{
    const int k = shape.track_at(off);
    return k < 0 ? shape.first_tracks - 1 : k;
}

// For each track of the format's shape, whether it holds part of the file area.
std::vector<bool> file_area_tracks(const format& f);

// Cylinders past a format's that a dump of its disk may carry and still have its shape.
inline constexpr int extra_cylinders = 4;

// The piece of the raw view that is logical sector n of an opened image, or nullptr if the
// raw view does not reach it.
inline const raw_piece* logical_piece(const image& im, std::int64_t n)
{
    if (n < 0) return nullptr;
    if (!im.pieces_alike) {
        if (n >= static_cast<std::int64_t>(im.sector_at.size()) || im.sector_at[n] == 0) return nullptr;
        return &im.raw[im.sector_at[n] - 1];
    }
    if (n >= im.by_place) return nullptr;
    if (im.unskewed) return &im.raw[static_cast<std::size_t>(im.first_piece + n)];
    const format& f = im.fmt;
    return &im.raw[static_cast<std::size_t>(im.first_piece + n / f.sectrk * f.sectrk + f.skewtab[n % f.sectrk])];
}
// The image offset of the data of logical sector n of an opened image, or 0 if the image does
// not hold it.
inline std::uint32_t sector_offset_in(const image& im, std::int64_t n)
{
    const raw_piece* p = logical_piece(im, n);
    return p ? p->at : 0;
}
// The sector of the disk of sectors that holds logical sector n, or nullptr.
inline const disk_sector* sector_of(const image& im, std::int64_t n)
{
    const raw_piece* p = logical_piece(im, n);
    return p && p->sector >= 0 ? &im.sectors.sectors[static_cast<std::size_t>(p->sector)] : nullptr;
}
// The data of logical sector n of an opened image, or nullptr if the image does not hold it.
inline unsigned char* logical_sector(image& im, std::int64_t n)
{
    const std::uint32_t p = sector_offset_in(im, n);
    return p ? im.bytes.data() + p : nullptr;
}
inline const unsigned char* logical_sector(const image& im, std::int64_t n)
{
    const std::uint32_t p = sector_offset_in(im, n);
    return p ? im.bytes.data() + p : nullptr;
}

// Whether logical sector n has a deleted mark or an error status.
inline bool sector_marked_bad(const image& im, std::int64_t n)
{
    if (im.sectors.all_sound) return false;
    const disk_sector* s = sector_of(im, n);
    return s && (s->flags & sector_faults) != 0;
}
// Writes the marks and status of sector `s` of the image back into its container's bytes.
void put_marks(image& im, const disk_sector& s);
// Marks the sector of piece `p` of the raw view, whose data a writer writes, as sound: no mark,
// no error status, and its container's bytes say so too; the rest of its ID stays. A sector
// that was sound has nothing to write back: its container's bytes say so already.
inline void mark_written(image& im, const raw_piece& p)
{
    if (p.sector < 0) return;
    disk_sector& s = im.sectors.sectors[static_cast<std::size_t>(p.sector)];
    const bool was_sound = (s.flags & sector_faults) == 0;
    s.flags = sector_written;
    if (!was_sound) put_marks(im, s);
}
// The same for logical sector n, whose data a writer has just written.
inline void mark_written(image& im, std::int64_t n)
{
    if (const raw_piece* p = logical_piece(im, n)) mark_written(im, *p);
}
// The data of logical sector n of an opened image for a writer that writes all of it now,
// the sector marked written; nullptr if the image does not hold it.
inline unsigned char* sector_to_write(image& im, std::int64_t n)
{
    const raw_piece* p = logical_piece(im, n);
    if (!p || p->at == 0) return nullptr;
    mark_written(im, *p);
    return im.bytes.data() + p->at;
}

// Directory entry i (0 to maxdir - 1) of an opened image, which always holds the directory.
inline unsigned char* entry(image& im, int i)
{
    return logical_sector(im, im.fmt.system_sectors + i / im.fmt.entries_per_sector) +
           i % im.fmt.entries_per_sector * entry_bytes;
}
inline const unsigned char* entry(const image& im, int i)
{
    return logical_sector(im, im.fmt.system_sectors + i / im.fmt.entries_per_sector) +
           i % im.fmt.entries_per_sector * entry_bytes;
}

}  // namespace disk
