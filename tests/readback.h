// Reads a file back out of a loaded image the way a CP/M reader does, following its directory
// entries rather than trusting how they were written, and finding each sector by its header.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "default_disk.h"
#include "stow.h"

namespace test {

// The data of sector `sector` of track `track`: the record of its track whose header names it.
inline const unsigned char* sector_by_number(const stow::state& s, int track, int sector)
{
    using namespace disk;
    const std::uint32_t start = s.image.track_table[track * 2];
    for (int i = 0; i < sectors_per_track; ++i) {
        const unsigned char* record = s.image.bytes.data() + start + long{i} * sector_record_bytes;
        if (record[2] == sector) return record + sector_header_bytes;
    }
    return nullptr;
}

// The records of file `name` of user 0: its entries in extent order, the blocks each lists, and
// as many 128-byte records as EX and RC count. Nothing if the entries do not form one file.
inline std::optional<std::vector<unsigned char>> read_back(const stow::state& s, const disk::cpm_name& name)
{
    using namespace disk;
    std::vector<const unsigned char*> entries;
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = sector_by_number(s, directory_track, i / entries_per_sector + 1) +
                                 i % entries_per_sector * entry_bytes;
        if (e[entry_user] == 0 && std::equal(name.begin(), name.end(), e + entry_name)) entries.push_back(e);
    }
    if (entries.empty()) return std::nullopt;
    std::sort(entries.begin(), entries.end(),
              [](const unsigned char* a, const unsigned char* b) { return a[entry_ex] < b[entry_ex]; });

    std::vector<unsigned char> data;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const unsigned char* e = entries[k];
        const int records = (e[entry_ex] & 1) * 128 + e[entry_rc];
        const bool last = k + 1 == entries.size();
        if (e[entry_ex] / 2 != static_cast<int>(k) || records > records_per_entry || records == 0 ||
            (!last && records != records_per_entry))
            return std::nullopt;
        for (int j = 0; j < entry_block_count(records); ++j) {
            const int b = e[entry_blocks + j];
            if (b < first_file_block || b >= blocks) return std::nullopt;
            sector_address at = block_start(b);
            for (int i = 0; i < sectors_per_block; ++i, next(at)) {
                const unsigned char* from = sector_by_number(s, at.track, at.sector);
                if (!from) return std::nullopt;
                data.insert(data.end(), from, from + sector_bytes);
            }
        }
        data.resize(k * records_per_entry * record_bytes + static_cast<std::size_t>(records) * record_bytes);
    }
    return data;
}

}  // namespace test
