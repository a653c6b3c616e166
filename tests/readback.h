// Reads a file back out of a loaded image the way a CP/M reader does, following its directory
// entries rather than trusting how they were written.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "disk.h"
#include "stow.h"

namespace test {

// The records of file `name` of user 0: its entries in extent order, the blocks each lists, and
// as many 128-byte records as EX and RC count. Nothing if the entries do not form one file.
inline std::optional<std::vector<unsigned char>> read_back(const stow::state& s, const disk::cpm_name& name)
{
    using namespace disk;
    const std::uint32_t dir = s.track_table[directory_track * 2];
    std::vector<const unsigned char*> entries;
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = s.image.data() + entry_position(dir, i);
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
                const unsigned char* from = s.image.data() + sector_data(s.track_table[at.track * 2], at.sector);
                data.insert(data.end(), from, from + sector_bytes);
            }
        }
        data.resize(k * records_per_entry * record_bytes + static_cast<std::size_t>(records) * record_bytes);
    }
    return data;
}

}  // namespace test
