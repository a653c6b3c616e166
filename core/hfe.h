// The HFE container (.hfe) of the HxC floppy emulators, which the Gotek firmware reads:
// recognising one by its bytes, decoding its bit cells into a decoded disk (finding the sectors
// as a floppy controller does), and encoding a decoded disk as HFE version 1, each track laid
// out as a controller formats it.
//
// File:    512-byte blocks; numbers little-endian.
// Header:  block 0: 0-7 "HXCPICFE" (version 1) or "HXCHFEV3" (version 3) | 8 format revision
//          (0) | 9 cylinders | 10 sides (1 or 2) | 11 track encoding (0 IBM MFM, 1 Amiga MFM,
//          2 IBM FM, 3 EMU FM, 0xFF unknown) | 12-13 bit rate, kbit/s | 14-15 RPM | 16 interface
//          mode (1 IBM PC HD, 7 generic Shugart DD, ...) | 17 not used | 18-19 the track list's
//          block | 20 write allowed (0xFF, 0 write protected) | 21 single step (0xFF, 0 double
//          step) | 22 cylinder 0 side 0 has an encoding of its own (0, 0xFF not) | 23 that
//          encoding | 24-25 the same for side 1 | the rest of the block 0xFF.
// Tracks:  the track list, 4 bytes a cylinder: 0-1 the block its cells begin at | 2-3 their
//          length in bytes, both sides together. A cylinder's cells lie in 512-byte blocks of
//          256 bytes of side 0 then 256 of side 1: byte i of side s at block i / 256, byte
//          256 * s + i % 256. Each byte is 8 bit cells, clock and data together, the least
//          significant bit first.
// Rates:   a bit rate of R kbit/s is 2 * R cells a millisecond, whatever the recording; an FM
//          track is written at twice its rate, each FM cell as two cells, a 0 and the cell (an
//          FM byte is 32 cells), so that FM and MFM tracks of a disk share the bit rate field.
// Version 3: bytes whose cells are 1111 0xxx (read first cell highest: F0-F4) are opcodes, not
//          cells: F0 no-op; F1 the index; F2 a new bit rate (one byte follows); F3 skip bits (one
//          byte follows, the count of cells of the next byte to skip); F4 a byte of random (weak)
//          cells, read here as cells without flux.
//
// A track as it is written (the IBM System/34 layout for MFM, the 3740 layout for FM):
//   MFM: gap 4a 80 x 4E | 12 x 00 | 3 x C2 (a missing clock) FC | gap 1 50 x 4E | per sector:
//        12 x 00 | 3 x A1 (a missing clock: cells 0x4489) FE | C H R N | CRC | gap 2 22 x 4E |
//        12 x 00 | 3 x A1 FB (F8: deleted data) | data | CRC | gap 3 x 4E | gap 4b 4E to the
//        end of the revolution.
//   FM:  gap 4a 40 x FF | 6 x 00 | FC (clock D7) | gap 1 26 x FF | per sector: 6 x 00 | FE
//        (clock C7) | C H R N | CRC | gap 2 11 x FF | 6 x 00 | FB or F8 (clock C7) | data | CRC |
//        gap 3 x FF | gap 4b FF.
//   The CRC is CRC-CCITT (polynomial 0x1021, preset 0xFFFF, highest bit first) over the marks
//   (the three A1 in MFM), the ID or the data. Gap 3 is the classic one for the sector size
//   where the track fits one revolution, else as long as fits, down to a least one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "decoded.h"
#include "stamps.h"

namespace disk {

// Header fields.
enum : int { hfe_signature_bytes = 8, hfe_revision = 8, hfe_cylinders = 9, hfe_sides = 10, hfe_encoding = 11,
             hfe_bit_rate = 12, hfe_rpm = 14, hfe_interface = 16, hfe_unused = 17, hfe_track_list = 18, hfe_write_allowed = 20,
             hfe_single_step = 21, hfe_track0_side0_alternate = 22, hfe_track0_side0_encoding = 23,
             hfe_track0_side1_alternate = 24, hfe_track0_side1_encoding = 25, hfe_header_fields = 26 };
inline constexpr std::size_t hfe_block_bytes = 512, hfe_half_block = 256, hfe_track_entry = 4;
// Track encodings.
enum : unsigned char { hfe_ibm_mfm = 0, hfe_amiga_mfm = 1, hfe_ibm_fm = 2, hfe_emu_fm = 3, hfe_unknown_encoding = 0xFF };
// Interface modes written: a Shugart drive for a double-density disk (the Japanese machines'),
// an IBM PC high-density one for a disk at 500 kbit/s.
enum : unsigned char { hfe_ibm_pc_hd = 1, hfe_shugart_dd = 7 };
// A side's cells in a track: its length field is 16 bits, for both sides.
inline constexpr std::size_t hfe_most_side_bytes = 0xFFFF / 2;
// The largest size code whose data field a track holds (8,192 bytes).
inline constexpr int hfe_last_size_code = 6;

// Whether the bytes begin as an HFE file does: "HXCPICFE" or "HXCHFEV3".
bool hfe_recognise(const unsigned char* bytes, std::size_t size);

// Decodes an HFE file (version 1 or 3) into `out` (emptied first): each cylinder of the track
// list, side 0 then side 1 (of the sides the header gives), as a track with its sectors in the
// order their ID fields lie from the start of its cells, found at any cell (an MFM mark after two
// syncs A1 at least, an FM mark after a byte of 00), each with C H R N as the ID says, its
// flags (an ID CRC error, a data CRC error, deleted data, no data where no data mark follows the
// ID within the controller's window, 43 bytes in MFM and 30 in FM) and its data; a sector whose
// field runs past the end of the cells is read on from their start, as the disk turns. The
// track's recording is the header's (cylinder 0's alternate where it gives one); a track in which
// no ID is found that way is tried in the other, and a track without any is a track without
// sectors. rate_kbps is the header's bit rate; write protection from the write allowed field.
// False for a file that is not one whole, with `why` the reason in words (naming the track where
// there is one), `out` then holding the tracks decoded before the fault.
bool hfe_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why);

// Appends the HFE version 1 file of `d` to `out`: cylinders up to the highest a track is on,
// two sides where a track is of side 1, each track laid out as above with its sectors in their
// order and their IDs as they are, a wrong ID CRC for an ID CRC error, a wrong data CRC for a
// data error, no data field for a sector without data; 250 kbit/s at 300 RPM for a disk at 250
// or 300 kbps (or one that does not say), 500 kbit/s at 360 RPM for one at 500 (at 300 RPM where
// only that holds its tracks); the recording of most tracks as the disk's, cylinder 0's own in
// the alternate fields. `now` is not used: the container has no date. What the file cannot hold
// is appended to `lost`, one line each, where on the disk first, and the rest still encoded: a
// track on neither side 0 nor 1, past cylinder 254, or there twice (left out); tracks at another
// rate than the disk's, or the other recording off cylinder 0 (written as the disk's); FM and
// MFM sectors in one track (written as the track's); a track that one revolution does not hold
// (written longer), or that is longer than a track of the file holds (cut); data not of its
// size code's length (cut or padded with zeros), a size code above 6 (its data left out); a
// status that no mark says (written with a data CRC error); the comment.
void hfe_encode(const decoded_disk& d, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost);

}  // namespace disk
