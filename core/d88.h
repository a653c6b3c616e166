// The D88 container: recognising a D88 image by its bytes, indexing it under a format into the
// disk of sectors placed in the format's raw view, the pieces of its frame that a checker looks
// at, and writing a sector's marks back into it in place. A D88 image is the sector store
// itself: the disk of sectors points into its bytes, which stay where they are.
//
// Frame:  0-16 disk name | 17-25 reserved | 26 write protect | 27 media | 28-31 disk size |
//         32- track table (up to 164 four-byte offsets, index cylinder * 2 + head; 0: none)
// Track:  sector records one after another, each a 16-byte header and its data
// Header: 0 C | 1 H | 2 R | 3 N | 4-5 sectors in track | 6 density (0x40: FM) | 7 deleted (0x10) |
//         8 status (0xA0 ID CRC error, 0xB0 data CRC error, 0xE0 no address mark, 0xF0 no data
//         mark) | 9-13 reserved | 14-15 data size
//
// The raw view of an image under a format is its sectors' data in disk order: tracks in
// track-table order, within a track by sector number. With a shape, each track of the shape has
// its place in the raw view whether or not the image holds it (and the fill after the first
// tracks its own), and tracks outside the shape are not part of it. Without one, each track the
// image holds has the place of its track-table index (cylinder * heads + head, with two heads
// when the table lists a track of head 1), and one it lacks the usual length of its tracks. A
// track of the file area is read as the shape's layout says (a damaged header does not misplace
// the records after it), any other as its own headers say.
//
// Every multi-byte number is little-endian and handled a byte at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk.h"
#include "format.h"
#include "sectors.h"

namespace disk {

struct image;
struct problem;

// Sector header fields.
enum : int { head_c = 0, head_h = 1, head_r = 2, head_n = 3, head_count = 4, head_density = 6,
             head_deleted = 7, head_status = 8, head_size = 14 };
inline constexpr int density_fm = 0x40;
// The deleted mark, and the header statuses.
inline constexpr unsigned char deleted_mark = 0x10;
enum : unsigned char { status_sound = 0x00, status_id_error = 0xA0, status_data_error = 0xB0,
                       status_no_address_mark = 0xE0, status_no_data_mark = 0xF0,
                       // what another container's status that none of these is becomes in D88
                       status_other = 0x80 };

// A two-byte field of a sector header.
inline int header_field2(const unsigned char* head, int at) { return head[at] | head[at + 1] << 8; }
// The number of sectors a header says its track holds. Some tools write it high byte first;
// read as the other readers do, a count whose low byte is 0 is taken from its high byte.
int header_count(const unsigned char* head);
// The marks and status a sector header gives (sectors.h's flags): its deleted mark, and its
// status: 0xA0 an ID CRC error, 0xB0 a data CRC error, 0xE0 and 0xF0 no data, any other its own.
std::uint8_t header_flags(const unsigned char* head);


// Where the track table ends and the disk ends, under the format's rules for its frame.
struct frame {
    int table_entries;
    std::int64_t end;
    std::int64_t size_field;  // a table entry of this value names no track; 0 for the fixed frame
};
frame frame_of(const unsigned char* bytes, std::size_t size, const format& f);
// The frame as the image's own header says, under no format: the disk as long as its size field,
// when that lies past the track table and within the file; the table ending where the first
// track starts, as some tools wrote shorter ones.
frame header_frame(const unsigned char* bytes, std::size_t size);

// Whether a track-table entry names a track: not 0, not the disk's size, at or past the end
// of the table and before the end of the disk.
bool names_track(std::uint32_t entry, const frame& fr);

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

// Whether the first `size` bytes at `bytes` start as a D88 image, whole or not: a header whose
// disk size lies past its first 32 bytes and within the image limit. A damaged or cut image
// keeps its header; a raw disk (0xE5, 0xFF, zero bytes or code where the size would be), a text
// or an image of another kind does not have one.
bool d88_header(const unsigned char* bytes, std::size_t size);

// The disk name of the D88 header at `bytes` (its first title_bytes + 1 bytes, up to a NUL), or
// "" where the bytes do not start as a D88 image (d88_header).
std::string d88_title(const unsigned char* bytes, std::size_t size);

// ---- Framing a new disk. ----

// The most bytes of a title the header holds (its 17th byte stays NUL).
inline constexpr std::size_t title_bytes = 16;

// Writes a new image of the shape around the raw disk `raw` (shape.raw_bytes() of data, its
// tracks in track-table order, the fill after the first tracks skipped; null for a disk whose
// every data byte is blank_byte): the header (the title, NUL-padded, at most title_bytes of it;
// not write-protected; the shape's media byte; the image's length), the track table, then each
// track's sectors in number order, from its side's first number, each header C H R N (the
// cylinder, the side's head byte, the number, the size code), the count, the density, no
// deleted mark, status 0, the data size; appended to `out`, whose room is made once for the whole frame.
void write_frame(const disk_shape& shape, const unsigned char* raw, std::vector<unsigned char>& out,
                 std::string_view title = {});

// The frame of a disk whose every data byte is `blank`, with no title, appended to `out`.
void write_blank_frame(const disk_shape& shape, unsigned char blank, std::vector<unsigned char>& out);

// The frame that write_frame writes (with no title), as pieces that back to back are its bytes
// without copying the raw disk: `heads`, the header and every sector's header, and `pieces`,
// spans alternately of `heads` and of the raw disk at `raw`. With `with_fill`, the raw disk has
// the shape's fill after its first tracks, which is skipped; without, its tracks' sectors lie
// back to back. The spans point into `raw` and into out.heads.
struct frame_in_pieces {
    std::vector<unsigned char> heads;
    std::vector<std::span<const unsigned char>> pieces;
};
void frame_pieces(const disk_shape& shape, const unsigned char* raw, bool with_fill, frame_in_pieces& out);

// Copies `size` bytes into the sectors of the frame at `frame` (as write_frame writes one for
// the shape) that hold raw bytes `offset` on; bytes that fall in the fill or past the disk are
// left out.
void copy_to_frame(const disk_shape& shape, unsigned char* frame, std::int64_t offset, const unsigned char* data,
                   std::size_t size);

// ---- The container's row (containers.h). ----

// Indexes the `size` bytes of a D88 image under format `f` into `out`: its tracks placed in the
// raw view, the disk of sectors, the track table. Strict: false at the first rule of the frame
// the image breaks (a file shorter than the format's fixed length, a file-area track that does
// not fit the shape). Otherwise (a checker's look) goes on, and holds only tracks that fit the
// shape; false if anything was broken.
bool d88_place(const unsigned char* bytes, std::size_t size, const format& f, bool strict, placement& out);

// The disks of a D88 file of `file` bytes read through `read`: each starts where the size field
// of the one before says it ends, as long as what follows is a whole disk by its own size field
// (at least header_bytes, and no more than the bytes left). A disk that opens under one of
// `among` of a length of its own (d88:length) takes at least that length. `length` runs to the
// next disk, or for the last one to the end of the file, so that bytes that form no disk belong
// to the disk before them. A file too short for a header is one disk.
std::vector<disk_extent> d88_disks(std::size_t file, const byte_reader& read, const std::vector<const format*>& among);

// The problems of a D88 image of `size` bytes, held in im.bytes as far as im.size, under format
// `f`, that a checker reports of its container: the file's length against its size field, the
// track table (tracks missing, in the header, past the end, over each other, not of the shape),
// and every sector header against its track's layout (C H R N, the count, the data size, deleted
// marks and statuses, numbering, the head byte of a side), appended to `out`; and im indexed as
// far as it fits (index_what_fits).
void d88_check(image& im, std::size_t size, const format& f, std::vector<problem>& out);

// Writes the marks and status of sector `s` back into its header in the image's bytes, in place.
void d88_put_marks(unsigned char* bytes, const disk_sector& s);

}  // namespace disk
