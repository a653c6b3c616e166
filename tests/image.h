// Builds D88 images for tests by hand, not through the code under test.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "default_disk.h"

namespace test {

// Writes a whole image, laid out as a fresh one (header, track table, sector headers), around
// the data of 1,280 sectors in disk order.
inline void wrap_raw(const unsigned char* raw_disk, unsigned char* image)
{
    using namespace disk;
    std::memset(image, 0, header_bytes);
    image[header_media] = media_type;
    for (int b = 0; b < 4; ++b) image[header_size + b] = image_bytes >> (8 * b) & 0xFF;
    for (int i = 0; i < track_table_entries; ++i)
        for (int b = 0; b < 4; ++b) image[track_table_offset + 4 * i + b] = track_offset(i) >> (8 * b) & 0xFF;
    for (int t = 0; t < tracks; ++t)
        for (int s = 1; s <= sectors_per_track; ++s) {
            const long at = sector_data(track_offset(t * 2), s);
            unsigned char* head = image + at - sector_header_bytes;
            std::memset(head, 0, sector_header_bytes);
            head[0] = static_cast<unsigned char>(t);
            head[2] = static_cast<unsigned char>(s);
            head[3] = size_code;
            head[4] = sectors_per_track;
            head[15] = sector_bytes >> 8;
            std::memcpy(image + at, raw_disk + long{t * sectors_per_track + s - 1} * sector_bytes, sector_bytes);
        }
}

// A well-formed empty image laid out as a fresh one: 0xE5 in the directory, 0xFF everywhere else.
inline const std::array<unsigned char, disk::image_bytes>& blank_image()
{
    using namespace disk;
    static const auto made = [] {
        static std::array<unsigned char, image_bytes> b;
        static std::array<unsigned char, tracks * sectors_per_track * sector_bytes> raw;
        raw.fill(fill_byte);
        std::fill_n(raw.begin() + disk_order(block_start(0)) * sector_bytes, directory_sectors * sector_bytes, free_entry);
        wrap_raw(raw.data(), b.data());
        return &b;
    }();
    return *made;
}

}  // namespace test
