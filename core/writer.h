// Writing a new disk of a format with a shape: what it holds before any file (blank bytes, a
// boot file's room, an os 3 label). The frame around it is its container's (d88.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "d88.h"
#include "format.h"

namespace disk {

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
