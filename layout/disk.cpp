#include "disk.h"

#include <cstring>

namespace disk {

void fill_entry(unsigned char* entry, const cpm_name& name, long k, int records,
                const unsigned char* block_numbers)
{
    std::memset(entry, 0, entry_bytes);
    std::memcpy(entry + entry_name, name.data(), name.size());
    const extent e = extent_of(k, records);
    entry[entry_ex] = static_cast<unsigned char>(e.ex);
    entry[entry_rc] = static_cast<unsigned char>(e.rc);
    std::memcpy(entry + entry_blocks, block_numbers, entry_block_count(records));
}

void fput2(unsigned value, std::FILE* out)
{
    std::putc(value & 0xFF, out);
    std::putc(value >> 8 & 0xFF, out);
}

void fput4(std::uint32_t value, std::FILE* out)
{
    for (int shift = 0; shift < 32; shift += 8) std::putc(value >> shift & 0xFF, out);
}

void header(std::FILE* out)
{
    for (int i = 0; i < header_media; ++i) std::putc(0, out);
    std::putc(media_type, out);
    fput4(image_bytes, out);
    for (int i = 0; i < track_table_entries; ++i) fput4(track_offset(i), out);
}

void secthead(const sector_address& at, int code, std::FILE* out)
{
    std::putc(at.track, out);
    std::putc(at.side, out);
    std::putc(at.sector, out);
    std::putc(code, out);
    fput2(sectors_per_track, out);
    for (int i = 0; i < 8; ++i) std::putc(0, out);
    fput2(sector_bytes, out);
}

}  // namespace disk
