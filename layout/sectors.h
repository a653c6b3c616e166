// The disk of sectors: the picture of a disk that lies between every container (D88, a raw
// disk, ...) and the file system. A disk is tracks of sectors, each sector as its ID field says
// (cylinder, head, record, size code), its recording, its marks and status as flags, and where
// its data lies in the container's bytes. A container indexes its bytes into one (containers.h);
// the CP/M side reads and writes logical sectors through it only and never sees a container's
// own bytes, so that whether a sector is bad or was written comes from its flags.
#pragma once

#include <cstdint>
#include <vector>

#include "format.h"

namespace disk {

// A sector's marks and status.
enum sector_flag : std::uint8_t {
    sector_deleted = 1,        // a deleted-data mark
    sector_data_error = 2,     // a data CRC error
    sector_id_error = 4,       // an ID CRC error
    sector_no_data = 8,        // an ID without data
    sector_other_status = 16,  // a status of the container's that is none of these
    sector_written = 32,       // written by this run: sound now, whatever it was
};
// The flags that make a sector bad: any mark or status.
inline constexpr std::uint8_t sector_faults =
    sector_deleted | sector_data_error | sector_id_error | sector_no_data | sector_other_status;

// A sector's ID field: C H R N.
struct sector_id {
    std::uint8_t cylinder, head, record, size_code;
};

struct disk_sector {
    sector_id id;
    recording density;
    std::uint8_t flags;
    std::uint32_t at;  // its data's first byte in the container's bytes
    int bytes;         // its data's length
};

// A track: its sectors, sectors[first] to sectors[first + count - 1] of the disk, in the order
// the container holds them (the interleave kept).
struct sector_track {
    int cylinder, head;
    std::uint32_t first, count;
};

struct sector_disk {
    std::vector<sector_track> tracks;
    std::vector<disk_sector> sectors;
    void clear()
    {
        tracks.clear();
        sectors.clear();
    }
};

}  // namespace disk
