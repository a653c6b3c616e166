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

namespace {

// Appends the `n` bytes at `data` to `out` in one piece.
inline void append(const unsigned char* data, std::size_t n, image_bytes_out& out) { out.insert(out.end(), data, data + n); }

// The bytes of `value`, lowest first, into `to`.
inline void le2(unsigned value, unsigned char* to)
{
    to[0] = static_cast<unsigned char>(value & 0xFF);
    to[1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}
inline void le4(std::uint32_t value, unsigned char* to)
{
    for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> 8 * i & 0xFF);
}

}  // namespace

void put2(unsigned value, image_bytes_out& out)
{
    unsigned char bytes[2];
    le2(value, bytes);
    append(bytes, sizeof bytes, out);
}

void put4(std::uint32_t value, image_bytes_out& out)
{
    unsigned char bytes[4];
    le4(value, bytes);
    append(bytes, sizeof bytes, out);
}

void header(image_bytes_out& out)
{
    // Built whole, then appended in one piece.
    unsigned char head[header_bytes] = {};
    head[header_media] = media_type;
    le4(image_bytes, head + header_size);
    for (int i = 0; i < track_table_entries; ++i) le4(track_offset(i), head + track_table_offset + 4 * i);
    append(head, sizeof head, out);
}

namespace {

// One 16-byte sector header: C H R N, the sector count, density, deleted mark and status 0,
// reserved bytes 0, the data size.
void sector_header(const sector_address& at, int code, unsigned char* h)
{
    std::memset(h, 0, sector_header_bytes);
    h[0] = static_cast<unsigned char>(at.track);
    h[1] = static_cast<unsigned char>(at.side);
    h[2] = static_cast<unsigned char>(at.sector);
    h[3] = static_cast<unsigned char>(code);
    le2(sectors_per_track, h + 4);
    le2(sector_bytes, h + 14);
}

}  // namespace

void secthead(const sector_address& at, int code, image_bytes_out& out)
{
    unsigned char h[sector_header_bytes];
    sector_header(at, code, h);
    append(h, sizeof h, out);
}

void put_sectors(const unsigned char* data, std::int64_t size, sector_address& at, image_bytes_out& out)
{
    // Each sector record is built whole and appended in one piece.
    unsigned char record[sector_record_bytes];
    for (std::int64_t done = 0; done < size; done += sector_bytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(sector_bytes, size - done));
        sector_header(at, size_code, record);
        std::memcpy(record + sector_header_bytes, data + done, n);
        std::memset(record + sector_header_bytes + n, 0, sector_bytes - n);
        append(record, sizeof record, out);
        next(at);
    }
}

}  // namespace disk
