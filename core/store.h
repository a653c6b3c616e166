// The sector store of a disk whose container is not changed in place (ImageDisk, Teledisk,
// DSK): its decoded disk (decoded.h) laid out as a D88 image in memory, which every program
// reads and changes as it does a D88 file, and which is made back into the container, or into
// another, when a program writes. D88 holds all that the others hold of a sector (its ID field,
// its place in the track, its recording, its deleted mark and status) and the disk's rate in its
// media byte; what it does not hold of a track (its own rate, a format's gap and filler) or of a
// file (a comment longer than its name, a header line) is kept beside it, in the image, and
// given back to the container it came from.
//
// The store: the D88 frame (disk.h), its name the first line of the comment (up to 16 bytes), the
// media byte from the rate and cylinders (2HD where a track is at 500 kbps or more, else 2DD for
// more than 42 cylinders, else 2D), the tracks by cylinder and head in track-table order, each
// track's sectors in the container's order, each header C H R N as the ID field says, the
// track's sector count, the density (0x40 for FM), the deleted mark, the status (0xA0 an ID CRC
// error, 0xB0 a data CRC error, 0xF0 a sector without data, 0xE0 any other), the data size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoded.h"
#include "sectors.h"
#include "stamps.h"

namespace disk {

struct container;
struct image;

// The most cylinders and heads a store holds: those of a D88 track table.
inline constexpr int store_cylinders = 82, store_heads = 2;

// Lays `d` out as a store in `out` (replacing what it held); false with `why`, `out` as it was, for
// a disk that no store holds (a track beyond the table's cylinders, a head above 1, one track
// twice, a store past the image limit).
bool store_from_decoded(const decoded_disk& d, byte_buffer& out, std::string& why);

// The disk of the `size` bytes of a D88 image at `bytes` (a store, or a D88 file that is whole by
// its own header: is_d88_image): every track its table names, each as its headers say; the
// tracks' rate from the media byte (500 kbps for 2HD, else 250), the comment its name. With
// `kept` (what was kept of the disk the store was made from), what the store does not hold comes
// from it: the rate, gap and filler of each track of the same cylinder and head, the header
// line, the comment where the name is its start, the creator.
decoded_disk decoded_from_store(const unsigned char* bytes, std::size_t size, const decoded_disk* kept = nullptr);

// What is kept of a decoded disk beside its store: the disk without its data and sectors.
decoded_disk kept_of(const decoded_disk& d);

// The container that decodes the bytes (one not changed in place whose mark they carry, and not a
// D88 image whole by its header), or null for a container read in place (D88).
const container* decoding_container(const unsigned char* bytes, std::size_t size);

// Where `im` (its first im.size bytes read from a file) is a container that decodes, decodes it
// into its store in im.bytes, and notes where it came from (im.source, im.kept). False with `why`
// (in words, the track named where there is one) for a damaged one; the store then holds the
// tracks decoded before the damage, for a checker. True for bytes read in place.
bool decode_input(image& im, std::string& why);

// The container the name of an output at `path` asks for, by the ending of its name (".d88",
// ".d77", ".imd", ".dsk", ".td0", in any case), or null for none.
const container* named_by(std::string_view path);
// The container an output at `path` is written in: the one its name asks for, else `input`'s
// where it is written (D88, or one that encodes), else D88.
const container& output_container(std::string_view path, const container& input);

// The container of the name `name` (imgconv's -t: "d88", "imd", "dsk", "td0", in any case), or null.
const container* container_named(std::string_view name);
// What imgconv says of a -t that names none: "unknown container TYPE: d88, imd, dsk or hfe".
std::string unknown_container_message(std::string_view name);

// The bytes of the disk at `bytes` (`size` of them: a D88 image whole by its header, or a store
// decoded from `source` with `kept` beside it) in container `to`, appended to `out`: for D88 the bytes
// themselves; for another the disk encoded, with what was kept of it where it came from `to`.
// Every loss `to` cannot hold is appended to `lost`. False where `to` is never written (a
// container only read), `lost` holding the line a writer refuses with.
bool encode_disk(const unsigned char* bytes, std::size_t size, const container* source, const decoded_disk& kept,
                 const container& to, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost);

// The line a writer refuses a loss with: "cannot keep in imd: " and the loss.
std::string loss_message(const container& to, const std::string& loss);

}  // namespace disk
