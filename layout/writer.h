// Writing a new image of a format with a shape: the D88 frame around a raw disk, laid out as
// the shape says, every sector in number order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format.h"

namespace disk {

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

// What every byte of a new, formatted disk holds, as mkfs.cpm leaves one: its directory empty.
inline constexpr unsigned char blank_byte = 0xE5;

// Bytes of the raw disk before the file area: the offset and the system sectors.
inline std::int64_t system_area_bytes(const format& f) { return f.offset + std::int64_t{f.system_sectors} * f.seclen; }

// The most bytes of a boot file that the system area of a new disk of format `f` holds: the
// fill after system tracks of their own is the end of the system area, and no track holds it.
inline std::size_t boot_room(const format& f) { return static_cast<std::size_t>(system_area_bytes(f) - f.shape.fill); }

// On an os 3 format, the label that mkfs.cpm gives a new disk, as directory entry 0: user byte
// 0x20, the name "UNLABELED", the mode byte 0x01 (a label, no time stamps kept), no password,
// and its own two time stamps zero, no date (where mkfs.cpm leaves 0xE5 bytes, which fsck.cpm
// takes for a bad hour and minute). Other formats get none.
inline constexpr char unlabelled[] = "UNLABELED  ";
inline constexpr unsigned char label_exists = 0x01;
// The label's 32 bytes into `e`, and the raw byte where they go.
void fill_label(unsigned char* e);
inline std::int64_t label_offset(const format& f) { return f.sector_offset(f.system_sectors); }

}  // namespace disk
