/*
 * Builds one directory entry from an emptied 32-byte slot, so the user number, S1 and unused block
 * slots stay zero.
 */
#include "disk.h"

#include <cstring>

namespace disk {

void fill_entry(unsigned char* entry, const cpm_name& name, std::int64_t k, int records, const int* block_numbers,
                const entry_geometry& g, bool wide)
{
    std::memset(entry, 0, entry_bytes);
    std::memcpy(entry + entry_name, name.data(), name.size());
    const extent e = extent_of(k, records, g);
    entry[entry_ex] = static_cast<unsigned char>(e.ex & 31);
    // Extent 35, for example, is stored as EX 3 and S2 1.
    entry[entry_s2] = static_cast<unsigned char>(e.ex >> 5);
    entry[entry_rc] = static_cast<unsigned char>(e.rc);
    for (int j = 0; j < entry_block_count(records, g); ++j) put_block_slot(entry, j, block_numbers[j], wide);
}

}  // namespace disk
