#include "disk.h"

#include <algorithm>
#include <cstring>

namespace disk {

void fill_entry(unsigned char* entry, const cpm_name& name, long k, int records, const int* block_numbers,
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

namespace {

// One byte to a stream that only this thread writes: without the stream's lock, which would
// otherwise be taken for each of the 21,168 bytes of headers in an image.
inline void put(int byte, std::FILE* out) { putc_unlocked(byte, out); }

}  // namespace

void fput2(unsigned value, std::FILE* out)
{
    put(value & 0xFF, out);
    put(value >> 8 & 0xFF, out);
}

void fput4(std::uint32_t value, std::FILE* out)
{
    for (int shift = 0; shift < 32; shift += 8) put(value >> shift & 0xFF, out);
}

void header(std::FILE* out)
{
    for (int i = 0; i < header_media; ++i) put(0, out);
    put(media_type, out);
    fput4(image_bytes, out);
    for (int i = 0; i < track_table_entries; ++i) fput4(track_offset(i), out);
}

void secthead(const sector_address& at, int code, std::FILE* out)
{
    put(at.track, out);
    put(at.side, out);
    put(at.sector, out);
    put(code, out);
    fput2(sectors_per_track, out);
    for (int i = 0; i < 8; ++i) put(0, out);
    fput2(sector_bytes, out);
}

void put_sectors(const unsigned char* data, long size, sector_address& at, std::FILE* out)
{
    static const unsigned char zeros[sector_bytes] = {};
    for (long done = 0; done < size; done += sector_bytes) {
        const long n = std::min<long>(sector_bytes, size - done);
        secthead(at, size_code, out);
        std::fwrite(data + done, 1, n, out);
        std::fwrite(zeros, 1, sector_bytes - n, out);
        next(at);
    }
}

}  // namespace disk
