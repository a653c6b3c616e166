// A disk as a container that is not changed in place holds it (ImageDisk, Teledisk, DSK),
// decoded: its tracks in the file's order, each with its recording and data rate, its sectors in
// the order the track holds them (the interleave kept), each with its ID field as it is, its
// marks and status, and its data. Such a container decodes its bytes into one and encodes one
// into its bytes; the programs work on the sector store made from it (store.h), which is made
// back into one when they write. Nothing here knows a container's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "sectors.h"

namespace disk {

struct decoded_sector {
    sector_id id{};           // C H R N as the ID field says, whatever the track
    std::uint8_t flags = 0;   // sector_flag: deleted, data error, ID error, no data, other status
    recording density = recording::mfm;  // the track's, unless the container says it per sector
    std::uint32_t at = 0;     // its data's first byte in decoded_disk::data
    std::uint32_t bytes = 0;  // its data's length; 0 for a sector without data
};

struct decoded_track {
    int cylinder = 0, head = 0;  // where the track lies on the disk (not what its IDs say)
    recording density = recording::mfm;
    int rate_kbps = 0;           // the data rate (250, 300, 500, 1000); 0 where the container does not say
    int gap3 = -1, filler = -1;  // a format's gap 3 length and filler byte, where the container keeps them
    std::vector<decoded_sector> sectors;
};

struct decoded_disk {
    std::vector<decoded_track> tracks;
    std::vector<unsigned char> data;
    std::string signature;  // the container's own header line where it has one ("IMD 1.18: ..."),
                            // kept when the disk is written back to the same container
    std::string comment;    // the disk's comment or name (ImageDisk's comment, D88's name)
    std::string creator;    // the tool that made it, where the container says (DSK)
    bool write_protected = false;

    // Appends a sector's data and gives where it lies.
    std::uint32_t add_data(const unsigned char* bytes, std::size_t n)
    {
        const auto at = static_cast<std::uint32_t>(data.size());
        data.insert(data.end(), bytes, bytes + n);
        return at;
    }
};

// What a container cannot hold of a disk, one line each in words, where on the disk first
// ("track 3 side 0 holds sectors of 256 and 512 bytes"). An encoder appends every loss and
// still encodes what it can, so that a caller may refuse or write it all the same.
using losses = std::vector<std::string>;

}  // namespace disk
