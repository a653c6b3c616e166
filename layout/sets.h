// The disks of a file that holds several one after another (a disk set), found from the bytes
// alone: each disk's size field, and the formats of a length of their own under which a disk
// opens. The bytes come through a reader the caller gives, so that a large file need not be
// held in memory; for bytes already in memory there is a reader over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "detect.h"

namespace disk {

// Where one disk of a file lies.
struct disk_extent {
    std::size_t start, length;
};

// Puts up to `n` bytes of the file from byte `at` on into `to` and tells how many it put: fewer
// at the end of the file or on a read error.
using byte_reader = std::function<std::size_t(std::size_t at, unsigned char* to, std::size_t n)>;

// The disks of a file of `file` bytes (0 when its size is not known): each starts where the
// size field of the one before says it ends, as long as what follows is a whole disk by its own
// size field (at least header_bytes, and no more than the bytes left). A disk that opens under
// one of `among` of a length of its own (d88:length) takes at least that length. `length` runs
// to the next disk, or for the last one to the end of the file, so that bytes that form no disk
// belong to the disk before them. A file too short for a header is one disk.
std::vector<disk_extent> disks_of(std::size_t file, const byte_reader& read, const candidates& among);

// The same for a file whose bytes are all in memory.
std::vector<disk_extent> disks_of(const unsigned char* bytes, std::size_t size, const candidates& among);

// The bytes a program reads of a disk whose header's size field says `field` (0 for a header
// too short to say): image_bytes, or the size field when that is more, up to max_image_bytes.
inline std::size_t disk_read_bytes(std::size_t field)
{
    return std::max(static_cast<std::size_t>(image_bytes), std::min(field, static_cast<std::size_t>(max_image_bytes)));
}

}  // namespace disk
