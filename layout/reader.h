// Reading a D88 image under a format: the image is loaded whole into memory and indexed once,
// and from then on every logical sector of the format is found through one table.
//
// D88 frame: 0-16 disk name | 17-25 reserved | 26 write protect | 27 media | 28-31 disk size |
//            32- track table (up to 164 four-byte offsets, index cylinder * 2 + head; 0: none)
// Track:     sector records one after another, each a 16-byte header and its data
// Header:    0 C | 1 H | 2 R | 3 N | 4-5 sectors in track | 6 density | 7 deleted | 8 status |
//            9-13 reserved | 14-15 data size
//
// The raw view of an image is its sectors' data in disk order: tracks in track-table order,
// within a track by sector number. With a shape, each track of the shape has its place in the
// raw view whether or not the image holds it (and the fill after the first tracks its own), and
// tracks outside the shape are not part of it. Without one, each track the image holds has the
// place of its track-table index (cylinder * heads + head, with two heads when the table lists
// a track of head 1), and one it lacks the usual length of its tracks. A track of the file area
// is read as the shape's layout says, any other as its own headers say. A format addresses the
// raw view as cpmtools addresses a raw disk file (format.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disk.h"
#include "format.h"
#include "sectors.h"

namespace disk {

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

// Sector header fields.
enum : int { head_c = 0, head_h = 1, head_r = 2, head_n = 3, head_count = 4, head_density = 6,
             head_deleted = 7, head_status = 8, head_size = 14 };
inline constexpr int density_fm = 0x40;
// Header statuses.
enum : unsigned char { status_sound = 0x00, status_id_error = 0xA0, status_data_error = 0xB0,
                       status_no_address_mark = 0xE0, status_no_data_mark = 0xF0 };

// A two-byte field of a sector header.
inline int header_field2(const unsigned char* head, int at) { return head[at] | head[at + 1] << 8; }
// The number of sectors a header says its track holds. Some tools write it high byte first;
// read as the other readers do, a count whose low byte is 0 is taken from its high byte.
int header_count(const unsigned char* head);
// The size code N of a sector of `bytes` data bytes (128 << N), or -1.
int size_code_of(int bytes);

// One piece of the raw view: `bytes` data bytes at image offset `at` (0: the image does not
// hold them, and they read as fill_byte), of sector `sector` of the disk of sectors (-1: none).
struct raw_piece {
    std::uint32_t at;
    int bytes;
    std::int32_t sector = -1;
};
// The pieces in order. Every piece is written as the view is built, so it grows without zeroing.
using raw_pieces = std::vector<raw_piece, uninitialised<raw_piece>>;

struct image {
    // The file's first bytes: at least image_bytes of room, `size` of them read.
    byte_buffer bytes = byte_buffer(image_bytes);
    std::size_t size = 0;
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
// that fits the format's shape (every numbered track without a shape), nothing of the others.
void index_what_fits(image& im, std::size_t size, const format& f);

// The track of the shape (0 first, in track-table order) at track-table index i, or -1 for an
// index outside the shape.
int shape_track(const disk_shape& shape, int index);

// For each track of the format's shape, whether it holds part of the file area.
std::vector<bool> file_area_tracks(const format& f);

// Cylinders past a format's that a dump of its disk may carry and still have its shape.
inline constexpr int extra_cylinders = 4;

// Whether the image's shape is the format's: the cylinders its track table lists (the
// format's, or up to extra_cylinders more), the sides it lists on the format's cylinders, and
// on the format's first file-area track, as its headers say, exactly the shape's sectors:
// numbered as the shape numbers that track's side (1 to n unless it says otherwise), of the
// shape's size, each header giving n as the track's sector count and the shape's recording
// (density byte 0x40 for FM, else MFM).
bool shape_matches(const unsigned char* bytes, std::size_t size, const format& f);
// Whether the image is like the format's shape without being it: the same sides, no more
// cylinders than shape_matches allows, and the first file-area track it holds holding, as its
// headers say, the shape's number of sectors of the shape's size. A damaged disk of the format
// is most often still like it.
bool shape_resembles(const unsigned char* bytes, std::size_t size, const format& f);

// Whether the first `size` bytes at `bytes` are a D88 image as its own header says, of any
// format or none: a size field past the track table and within the file, every table entry
// naming a track inside the disk (or none: 0, or the size field, as older tools wrote), at
// least one track, every track's sector records inside the disk as their headers say (the
// first one's sector count, each one's data size), and no two tracks over each other.
bool is_d88_image(const unsigned char* bytes, std::size_t size);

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
    const disk_sector* s = sector_of(im, n);
    return s && (s->flags & sector_faults) != 0;
}
// Marks logical sector n, whose data a writer has just written, as sound: no mark, no error
// status, and its container's bytes say so too; the rest of its ID stays.
void mark_written(image& im, std::int64_t n);

// A sector of the default disk by its address, which on that disk is logical sector
// disk_order(at).
inline const unsigned char* sector(const image& im, const sector_address& at) { return logical_sector(im, disk_order(at)); }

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

// ---- The pieces of the frame, also for a checker that says what is wrong with an image. ----

// Where the track table ends and the disk ends, under the format's rules for its frame.
struct frame {
    int table_entries;
    std::int64_t end;
    std::int64_t size_field;  // a table entry of this value names no track; 0 for the fixed frame
};
frame frame_of(const unsigned char* bytes, std::size_t size, const format& f);

// Whether a track-table entry names a track: not 0, not the disk's size, at or past the end
// of the table and before the end of the disk.
bool names_track(std::uint32_t entry, const frame& fr);

// One track as the image holds it.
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
// Reads the track at `entry` as `expected` says it is laid out, when one is given (a track of
// the shape: `expected.sectors` records of `expected.bytes`, one after another, whatever their
// headers say), or as its headers say (their sector count and data sizes).
track_read read_track(const unsigned char* bytes, std::uint32_t entry, std::int64_t end, const track_layout* expected);

// Whether a track read as `layout` holds exactly that: its records of `layout.bytes` bytes
// with the matching size code, numbered first_number to first_number + `layout.sectors` - 1,
// each once.
bool track_fits(const unsigned char* bytes, const track_read& t, const track_layout& layout, int first_number);

// Whether a track read as its headers say (read_track without a layout) is whole and, by its
// headers, consistently a track of another layout than `layout`: as many records as its first
// header's count, each with that count, a size code that fits its data size, and a number of its
// own; and that count, or a data size, not the layout's. A track outside the file area that is
// one is read as its headers say; any other as the layout says, so that a damaged header does
// not misplace the records after it.
bool other_layout(const unsigned char* bytes, const track_read& t, const track_layout& layout);

// Two tracks whose records lie over each other, by track-table index (first < second).
struct track_pair {
    int first, second;
    int more = 0;  // further tracks over `first`, not listed (on the last pair listed for it)
};
// The most pairs listed for one track.
inline constexpr int pairs_listed = 4;
// Every overlapping pair among `extent` (by index; stop 0 for none), where at least one of the
// two is marked in `matters`: up to pairs_listed for each track, the rest counted.
std::vector<track_pair> overlapping_tracks(const std::vector<std::array<std::uint32_t, 2>>& extent,
                                           const std::vector<bool>& matters);

// What can be wrong with one sector header against the layout of its track.
enum header_fault : unsigned {
    wrong_cylinder = 1,   // C is not the cylinder
    wrong_head = 2,       // H is not the head
    wrong_size_code = 4,  // N is not the layout's
    wrong_count = 8,      // the sectors-in-track count is not the layout's
    wrong_data_size = 16, // the data size is not the layout's
    deleted_data = 32,    // a deleted-data mark
    error_status = 64,    // a non-zero status
};
inline constexpr unsigned unreadable_record = wrong_size_code | wrong_data_size;
unsigned header_faults(const unsigned char* head, int cylinder, int head_number, const track_layout& layout);

}  // namespace disk
