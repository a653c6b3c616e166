#include "disk.h"

#include <algorithm>
#include <cstring>

namespace disk {

void fill_entry(unsigned char* entry, const cpm_name& name, std::int64_t k, int records, const int* block_numbers,
                const entry_geometry& g, bool wide)
{
    std::memset(entry, 0, entry_bytes);
    std::memcpy(entry + entry_name, name.data(), name.size());
    const extent e = extent_of(k, records, g);
    entry[entry_ex] = static_cast<unsigned char>(e.ex & 31);
    entry[entry_s2] = static_cast<unsigned char>(e.ex >> 5);
    entry[entry_rc] = static_cast<unsigned char>(e.rc);
    for (int j = 0; j < entry_block_count(records, g); ++j) put_block_slot(entry, j, block_numbers[j], wide);
}

void put2(unsigned value, image_bytes_out& out)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

void put4(std::uint32_t value, image_bytes_out& out)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift & 0xFF));
}

void header(image_bytes_out& out)
{
    out.insert(out.end(), header_media, 0);
    out.push_back(media_type);
    put4(image_bytes, out);
    for (int i = 0; i < track_table_entries; ++i) put4(track_offset(i), out);
}

void secthead(const sector_address& at, int code, image_bytes_out& out)
{
    out.push_back(static_cast<unsigned char>(at.track));
    out.push_back(static_cast<unsigned char>(at.side));
    out.push_back(static_cast<unsigned char>(at.sector));
    out.push_back(static_cast<unsigned char>(code));
    put2(sectors_per_track, out);
    out.insert(out.end(), 8, 0);
    put2(sector_bytes, out);
}

void put_sectors(const unsigned char* data, std::int64_t size, sector_address& at, image_bytes_out& out)
{
    for (std::int64_t done = 0; done < size; done += sector_bytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(sector_bytes, size - done));
        secthead(at, size_code, out);
        out.insert(out.end(), data + done, data + done + n);
        out.insert(out.end(), sector_bytes - n, 0);
        next(at);
    }
}

}  // namespace disk
