// The image and directory reader run on arbitrary bytes, with what it must guarantee checked:
// used by the fuzz target and, on saved inputs, by the regular tests.
//
// Input: byte 0 holds the image mode (bit 0: raw) and, for patches, the order in which every
// track keeps its sectors (bits 1-2: in order, 1 9 2 10 ..., reversed, rotated by the track
// number). Byte 1 holds the number of name patterns (bits 0-1), each a length byte (bits 0-3)
// and that many bytes. The rest is the image: in raw mode the bytes as they are, whatever their
// length; otherwise patches over a well-formed image whose directory is free and whose other
// sectors hold bytes that differ from sector to sector. A patch is a 3-byte offset (high first),
// a length byte and the bytes. With bit 23 clear the offset is into the image file; with it set,
// into the data of the 1,280 sectors in disk order (as the well-formed image lays them out), so
// that directory entries and block numbers are easy to reach.
#pragma once

#include <cstddef>
#include <string>

namespace disk {
struct image;
}

namespace test {

// Puts the `n` bytes of an input in a container that decodes (ImageDisk, Teledisk, DSK) into
// `im` as the programs read their input: the whole file, decoded into its store (decode_input),
// `whole` false for a damaged one, which the programs refuse and imgcheck checks as far as it
// decoded. Empty when what the store must be holds: a decoded disk's store is a D88 image whole
// by its header that lays out as its own bytes again from the disk it holds, and written back
// to its container unchanged, as a writer writes it, reads as the same store; otherwise what failed.
std::string read_container_input(disk::image& im, const unsigned char* bytes, std::size_t n, bool& whole);

// Empty when every check holds; otherwise what failed.
std::string check_reader_input(const unsigned char* data, std::size_t size);

// The reader under every built-in format. Input: byte 0 bit 3 set (what tells these inputs from
// the others), bits 4-6 the format (its place among the built-ins), bit 7 found without being
// named; byte 1 bit 0: raw. The rest is the image: in raw mode as it is; otherwise patches, a
// 3-byte offset (high first), a length byte and the bytes, over a new, blank image of the
// format whose sectors hold bytes that differ from sector to sector.
std::string check_format_reader_input(const unsigned char* data, std::size_t size);

// Either of the two by byte 0, bit 3. In raw mode (and wherever the bytes are one), an image in a
// container that decodes is read through its store, as the programs read it.
inline std::string check_any_reader_input(const unsigned char* data, std::size_t size)
{
    return size > 0 && (data[0] & 8) ? check_format_reader_input(data, size) : check_reader_input(data, size);
}

}  // namespace test
