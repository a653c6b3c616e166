#include "stow.h"

#include <algorithm>
#include <cstring>

namespace stow {

namespace {

using namespace disk;

unsigned char* entry_at(state& s, int i)
{
    return s.image.data() + entry_position(s.track_table[directory_track * 2], i);
}

// Tracks 2 to 79 hold the directory and the blocks. Each must lie whole inside the image past
// the header, and none may overlap another track, nor a system track that the table lists
// inside the image, so that writing one block can never change another, the directory or the
// system area. System tracks are never written, so how they lie among themselves is no matter.
bool track_table_sound(const state& s)
{
    struct track {
        std::uint32_t start;
        bool data;
        bool operator<(const track& other) const { return start < other.start; }
    };
    std::array<track, tracks> listed;
    int n = 0;
    for (int t = 0; t < tracks; ++t) {
        const std::uint32_t entry = s.track_table[t * 2];
        if (track_inside(entry))
            listed[n++] = {entry, t >= system_tracks};
        else if (t >= system_tracks)
            return false;
    }
    // Tracks are all of one length, so any overlap shows between neighbours in start order.
    std::sort(listed.begin(), listed.begin() + n);
    for (int i = 1; i < n; ++i)
        if ((listed[i].data || listed[i - 1].data) && listed[i].start - listed[i - 1].start < track_bytes)
            return false;
    return true;
}

// Marks the blocks of every entry in use and finds the first free entry.
void scan(state& s)
{
    s.used.fill(false);
    s.used[0] = s.used[1] = true;
    s.free_entry = directory_entries;
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = entry_at(s, i);
        if (e[entry_user] == free_entry) {
            s.free_entry = std::min(s.free_entry, i);
            continue;
        }
        // Bytes past block 154 name no block of this disk.
        for (int j = 0; j < blocks_per_entry; ++j)
            if (const int b = e[entry_blocks + j]; b != 0 && b < blocks) s.used[b] = true;
    }
    s.next_block = first_file_block;
}

bool name_in_use(state& s, const cpm_name& name)
{
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = entry_at(s, i);
        if (e[entry_user] != 0) continue;
        // Bit 7 of the name bytes carries attributes, not the name.
        if (std::equal(name.begin(), name.end(), e + entry_name,
                       [](unsigned char a, unsigned char b) { return ((a ^ b) & 0x7F) == 0; }))
            return true;
    }
    return false;
}

// Copies the file's 2,048 bytes from `from` into block b, zero bytes past the end of the file.
void put_block(state& s, int b, const unsigned char* data, long size, long from)
{
    sector_address at = block_start(b);
    for (int i = 0; i < sectors_per_block; ++i, next(at)) {
        unsigned char* to = s.image.data() + sector_data(s.track_table[at.track * 2], at.sector);
        const long start = from + long{i} * sector_bytes;
        const long n = std::clamp<long>(size - start, 0, sector_bytes);
        if (n > 0) std::memcpy(to, data + start, n);
        std::memset(to + n, 0, sector_bytes - n);
    }
}

}  // namespace

bool open_image(state& s, std::size_t size)
{
    if (size < static_cast<std::size_t>(image_bytes)) return false;
    for (int i = 0; i < track_table_entries; ++i) s.track_table[i] = track_entry(s.image.data(), i);
    if (!track_table_sound(s)) return false;
    scan(s);
    return true;
}

outcome store(state& s, const cpm_name& name, const unsigned char* data, long size)
{
    if (name_in_use(s, name)) return outcome::file_exists;
    const file_shape shape = shape_of(size);
    for (long k = 0; k < shape.entries; ++k) {
        while (s.free_entry < directory_entries && *entry_at(s, s.free_entry) != free_entry) ++s.free_entry;
        if (s.free_entry == directory_entries) return outcome::directory_full;

        const int records = entry_records(shape, k);
        unsigned char numbers[blocks_per_entry] = {};
        for (int j = 0; j < entry_block_count(records); ++j) {
            while (s.next_block < blocks && s.used[s.next_block]) ++s.next_block;
            if (s.next_block == blocks) return outcome::disk_no_space;
            put_block(s, s.next_block, data, size, slot_offset(k, j));
            s.used[s.next_block] = true;
            numbers[j] = static_cast<unsigned char>(s.next_block);
        }
        fill_entry(entry_at(s, s.free_entry), name, k, records, numbers);
    }
    return outcome::ok;
}

}  // namespace stow
