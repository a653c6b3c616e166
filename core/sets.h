// The disks of a file that holds several one after another (a disk set), found from the bytes
// alone by the file's container (containers.h): for D88, each disk's size field, and the formats
// of a length of their own under which a disk opens. The bytes come through a reader the caller gives, so that a large file need not be
// held in memory; for bytes already in memory there is a reader over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "detect.h"

namespace disk {

// The disks of a file of `file` bytes (0 when its size is not known), as its container finds
// them (d88_disks for D88); a file of a container that holds one disk is that disk.
std::vector<disk_extent> disks_of(std::size_t file, const byte_reader& read, const candidates& among);

// The same for a file whose bytes are all in memory.
std::vector<disk_extent> disks_of(const unsigned char* bytes, std::size_t size, const candidates& among);

// The bytes a program reads of a disk whose header's size field says `field` (0 for a header
// too short to say): least_disk_bytes(), or the size field when that is more, up to
// max_image_bytes.
inline std::size_t disk_read_bytes(std::size_t field)
{
    return std::max(least_disk_bytes(), std::min(field, static_cast<std::size_t>(max_image_bytes)));
}

// The first bytes of a disk that tell how many a program reads of it.
inline constexpr std::size_t disk_lead_bytes = 64;
// The bytes a program reads of a disk that starts with the `n` bytes at `lead` (up to
// disk_lead_bytes of them): as its D88 size field says (disk_read_bytes), or, for a container
// that decodes (store.h), all of it up to max_image_bytes.
std::size_t disk_read_length(const unsigned char* lead, std::size_t n);

}  // namespace disk
