// The Teledisk container, read only: recognising a Teledisk image by its bytes and decoding it
// into a decoded disk (decoded.h).
//
// Header:  0-1 signature ("TD"; "td": advanced compression) | 2 volume sequence | 3 check
//          signature | 4 version | 5 data rate (0 250 kbps, 1 300, 2 500; bit 7: every track
//          FM) | 6 drive type | 7 stepping (bit 7: a comment block follows) | 8 DOS allocation |
//          9 sides | 10-11 CRC of bytes 0-9
// With "td", everything after the header is compressed (LZSS over a 4,096-byte ring preset to
// spaces, matches of 3 to 60 bytes, with adaptive Huffman coding of literals and match lengths
// and a fixed code for the upper 6 bits of a match position).
// Comment: 0-1 CRC of bytes 2 on and the text | 2-3 text length | 4 year - 1900 | 5 month (0-11) |
//          6 day | 7 hour | 8 minute | 9 second; then the text, its lines ended by NULs
// Track:   0 sectors (255: the end of the image) | 1 cylinder | 2 head (bit 7: FM) | 3 low byte
//          of the CRC of bytes 0-2; then the sectors
// Sector:  0 C | 1 H | 2 R | 3 N | 4 flags | 5 low byte of the CRC of the sector's data; then,
//          unless the flags say there is none (0x10 not allocated, 0x20 ID without data) or N is
//          above 6, a data block: 0-1 length of what follows | 2 encoding (0 raw; 1 a repeated
//          2-byte pattern: a 2-byte count and the 2 bytes; 2 run-length fragments, each a kind
//          and a count: kind 0 that many literal bytes, kind k a pattern of 2^k bytes repeated
//          that many times) | the encoded data, 128 << N bytes decoded
// Flags:   0x01 duplicated in the track | 0x02 data CRC error | 0x04 deleted data | 0x10 data
//          not allocated (not in the file) | 0x20 ID without data | 0x40 data without ID
//
// Every CRC is CRC-16 with polynomial 0xA097, preset 0, most significant bit first; every
// multi-byte number is little-endian and handled a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoded.h"

namespace disk {

// The Teledisk CRC of `n` bytes, going on from `crc`.
std::uint16_t td0_crc(const unsigned char* bytes, std::size_t n, std::uint16_t crc = 0);

// Whether the bytes start as a Teledisk image: a signature and a header that is one (its CRC
// matches, or its data rate and sides are among those Teledisk writes), or too short to tell.
bool td0_recognise(const unsigned char* bytes, std::size_t size);

// Decodes a Teledisk image: its tracks in file order, each with its cylinder, head, recording and
// data rate, its sectors with their IDs as stored, flags and data; the comment with its lines
// ended by newlines. A sector of flag 0x20 or with N above 6 is an ID without data, one of flag
// 0x10 (not allocated) of another status, both without data bytes. False for a damaged file, with
// `why` the reason, and the tracks before the damage in `out`.
bool td0_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why);

// Expands a stream of advanced compression (all of a "td" image after its header) into `out`, up
// to where the stream ends; false, with `why`, where it would come to more than max_image_bytes.
bool td0_expand(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& out, std::string& why);

}  // namespace disk
