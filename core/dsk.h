// The CPCEMU DSK container and its extended form (Extended DSK): recognising one by its bytes,
// decoding either kind into a decoded disk, and encoding a decoded disk as Extended DSK, as the
// emulators' tools write it.
//
// Disk information block (256 bytes):
//   0-33 the header line: "MV - CPCEMU Disk-File\r\nDisk-Info\r\n" (standard; only its first 8
//        bytes, "MV - CPC", are fixed) or "EXTENDED CPC DSK File\r\nDisk-Info\r\n" (extended) |
//   34-47 the creator (the tool's name, NUL-padded) | 48 tracks (cylinders) | 49 sides |
//   50-51 standard: every track's size, information block included (little-endian) |
//   52- extended: one byte a track, the track's size / 256 (0: a track not formatted, which has
//       no track information block), cylinder by cylinder, side 0 then side 1; 204 at most.
// Tracks follow at 256 in that order, one after another, each as long as its size says.
//
// Track information block (256 bytes):
//   0-11 "Track-Info\r\n" | 16 track | 17 side | 18 data rate (0 unknown, 1 single or double
//   density, 2 high, 3 extended) | 19 recording (0 unknown, 1 FM, 2 MFM) | 20 size code |
//   21 sectors | 22 gap 3 | 23 filler | 24- 8 bytes a sector, 29 at most:
//   0 C | 1 H | 2 R | 3 N | 4 ST1 | 5 ST2 | 6-7 extended: its data's length (little-endian).
// The sectors' data follows at 256 in their order. In a standard file each sector takes
// 128 << the track's size code, 0x1800 at most; in an extended one its own length, and a length
// of several times 128 << N holds that many copies of a weak sector.
//
// ST1 and ST2 are the disk controller's status: ST2 0x40 a deleted-data (control) mark; ST1 0x20
// a CRC error, in the data where ST2 0x20 is set too, in the ID field where not; ST1 0x01 or ST2
// 0x01 a missing address mark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "decoded.h"
#include "stamps.h"

namespace disk {

// Disk information block fields.
enum : int { dsk_header_line = 34, dsk_creator = 34, dsk_creator_bytes = 14, dsk_tracks = 48, dsk_sides = 49,
             dsk_track_size = 50, dsk_size_table = 52 };
// Either block's length.
inline constexpr int dsk_block_bytes = 256;
// The most tracks a file holds: as many as the extended form's size table has entries.
inline constexpr int dsk_most_tracks = dsk_block_bytes - dsk_size_table;
// Track information block fields, and each sector's entry in it.
enum : int { dsk_track_number = 16, dsk_track_side = 17, dsk_track_rate = 18, dsk_track_recording = 19,
             dsk_track_size_code = 20, dsk_track_sectors = 21, dsk_track_gap3 = 22, dsk_track_filler = 23 };
inline constexpr int dsk_sector_list = 24, dsk_sector_entry = 8;
enum : int { dsk_sector_c = 0, dsk_sector_h = 1, dsk_sector_r = 2, dsk_sector_n = 3, dsk_sector_st1 = 4,
             dsk_sector_st2 = 5, dsk_sector_length = 6 };
inline constexpr int dsk_most_sectors = (dsk_block_bytes - dsk_sector_list) / dsk_sector_entry;
static_assert(dsk_most_sectors == 29, "a track information block lists 29 sectors");
// The longest sector of a standard file, whatever its size code; the largest size code it takes.
inline constexpr int dsk_standard_sector_limit = 0x1800, dsk_standard_largest_code = 6;
// The longest track of an extended file, information block included: the size table's bytes count 256s.
inline constexpr int dsk_extended_track_limit = 0xFF * 256;

// The controller's status bits that the container's sectors carry.
enum : unsigned char { st1_missing_mark = 0x01, st1_crc_error = 0x20, st2_missing_mark = 0x01,
                       st2_data_crc_error = 0x20, st2_control_mark = 0x40 };

// Whether the bytes start as a DSK or Extended DSK file does: by its header line's signature,
// also when the rest is damaged or cut.
bool dsk_recognise(const unsigned char* bytes, std::size_t size);

// Decodes a DSK or Extended DSK file into `out` (emptied first): its tracks in file order, those
// not formatted left out, each with its position (cylinder, head), gap 3, filler, and its data
// rate and recording where the block gives them; its sectors in the block's order with C H R N
// as stored, the flags their status gives, their data appended to out.data. A weak sector's
// first copy is kept, marked sector_other_status. The header line is out.signature and the
// creator out.creator. False for a damaged file, with `why` the reason in words, naming the
// track where there is one, and in `out` the tracks decoded before it.
bool dsk_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why);

// Appends `d` to `out` as an Extended DSK file: cylinders up to the highest one, two sides where a
// track lies on side 1, a track the disk lacks not formatted; each track's size code its
// largest sector's, gap 3 and filler its own or 0x4E and 0xE5, its data rate and recording in
// the fields libdsk writes and reads (0, unknown, where the rate is not known and the track is
// MFM), and each sector's status from its flags. What the container cannot hold (FM, a data
// rate other than 250 kbps, a status of no code, more sectors or bytes than a track takes, ...)
// is appended to `lost`, one line each, and encoded as near as it can be. `now` is not used:
// the container keeps no date.
void dsk_encode(const decoded_disk& d, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost);

}  // namespace disk
