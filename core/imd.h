// The ImageDisk container (.imd): recognising one by its bytes, decoding it into a decoded disk
// and encoding one back, as ImageDisk writes it.
//
// File:    "IMD v.vv: DD/MM/YYYY HH:MM:SS" CR LF | comment (any bytes but 0x1A) | 0x1A | tracks
//          to the end of the file
// Track:   0 mode | 1 cylinder | 2 head (bit 7: a cylinder map follows, bit 6: a head map
//          follows; bit 0 the head) | 3 sector count | 4 size code (128 << N bytes a sector;
//          0xFF: a table of sizes, not read here) | numbering map (count bytes: each sector's R,
//          in the track's physical order) | cylinder map (count bytes) | head map (count bytes) |
//          the sectors' records in the order of the numbering map
// Mode:    0 500 kbps FM | 1 300 FM | 2 250 FM | 3 500 MFM | 4 300 MFM | 5 250 MFM
// Record:  a type byte, then: 0 nothing (no data) | 1 the data | 2 one byte that fills the sector;
//          3-4 as 1-2 with deleted data, 5-6 with a data error, 7-8 with both
//
// A sector's C and H are its track's unless a map gives them; its N is the track's size code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "decoded.h"
#include "stamps.h"

namespace disk {

// The highest mode, record type and size code ImageDisk has; the size code that gives each
// sector its own size.
inline constexpr int imd_last_mode = 5, imd_last_record = 8, imd_last_size_code = 6, imd_size_table = 0xFF;
// The head byte's flags: a cylinder map, a head map follows the numbering map.
inline constexpr unsigned char imd_cylinder_map = 0x80, imd_head_map = 0x40;
inline constexpr unsigned char imd_comment_end = 0x1A;
// A track header: mode, cylinder, head, count, size code.
inline constexpr std::size_t imd_track_header = 5;
// The most sectors a track holds: its count is one byte.
inline constexpr int imd_max_sectors = 255;

// Whether the bytes begin as an ImageDisk file does: "IMD " (then ImageDisk's version, or the
// name and version of another tool that writes the container).
bool imd_recognise(const unsigned char* bytes, std::size_t size);

// Decodes an ImageDisk file into `out` (emptied first): the header line without its CR LF as
// out.signature, the bytes between it and 0x1A as out.comment, then every track in file order
// (its cylinder, head, density and rate from its mode) with its sectors in physical order, each
// with C H R N, its flags (deleted, data error; sector_no_data and no bytes where the record
// says unavailable) and its data, compressed records filled out. False for a file that is not
// one whole, with `why` the reason in words (naming the track where there is one), `out` then
// holding the tracks decoded before the fault.
bool imd_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why);

// Appends the ImageDisk file of `d` to `out`, as ImageDisk writes it: d.signature where it is
// an ImageDisk header line, else "IMD 1.18: DD/MM/YYYY HH:MM:00" of `now` (01/01/1980 00:00:00
// without one), CR LF, the comment, 0x1A; then each track in order, its mode from its density
// and rate (rate 0 taken as 250 kbps), its size code that of its first sector, a cylinder or
// head map only where some sector's C or H is not the track's, and each sector's record:
// unavailable where it has no data, compressed where its data is one byte value throughout.
// What the file cannot hold is appended to `lost`, one line each, where on the disk first, and
// the rest still encoded as near as the file allows: a track left out (a head other than 0 or
// 1, a cylinder above 255), sectors past the 255th left out, sectors of several sizes in one
// track or data not of its sector's size (each sector written at the track's size, its data cut
// or padded with zero bytes), a size code above 6, FM and MFM sectors in one track (written as
// the track's), a rate without a mode (written at the nearest rate that has one), an ID CRC
// error or a status without a record type (written without it), a 0x1A byte in the comment (the
// comment cut there).
void imd_encode(const decoded_disk& d, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost);

}  // namespace disk
