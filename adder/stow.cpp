/*
 * Stores files in a CP/M image held in memory. open_image must come first: its scan sets the block
 * map and the two search positions that store then moves forward, so each file continues where the
 * last one stopped without a rescan.
 */
#include "stow.h"

#include "directory.h"

#include <algorithm>
#include <cstring>

namespace stow {

namespace {

using namespace disk;

// Marks the blocks of every entry in use and finds the first free entry.
void scan(state& s)
{
    s.used = read_directory(s.image).claimed;
    s.free_entry = directory_entries;
    // directory_entries stands for "none free", and doubles as the condition that ends the search
    // at the first hit.
    for (int i = 0; i < directory_entries && s.free_entry == directory_entries; ++i)
        if (entry(s.image, i)[entry_user] == free_entry) s.free_entry = i;
    s.next_block = first_file_block;
}

bool name_in_use(state& s, const cpm_name& name)
{
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = entry(s.image, i);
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
        unsigned char* to = sector(s.image, at);
        const long start = from + long{i} * sector_bytes;
        // Past the end of the file the difference is negative and clamps to 0. If a sector is 256
        // bytes, a 300-byte file copies 256, then 44, then nothing.
        const long n = std::clamp<long>(size - start, 0, sector_bytes);
        if (n > 0) std::memcpy(to, data + start, n);
        std::memset(to + n, 0, sector_bytes - n);
    }
}

}  // namespace

bool open_image(state& s, std::size_t size)
{
    if (!disk::open_image(s.image, size)) return false;
    scan(s);
    return true;
}

outcome store(state& s, const cpm_name& name, const unsigned char* data, long size)
{
    // Checked before anything is written, so a duplicate leaves the image as it was.
    if (name_in_use(s, name)) return outcome::file_exists;
    const file_shape shape = shape_of(size);
    for (long k = 0; k < shape.entries; ++k) {
        while (s.free_entry < directory_entries && *entry(s.image, s.free_entry) != free_entry) ++s.free_entry;
        if (s.free_entry == directory_entries) return outcome::directory_full;

        const int records = entry_records(shape, k);
        unsigned char numbers[blocks_per_entry] = {};
        for (int j = 0; j < entry_block_count(records); ++j) {
            while (s.next_block < blocks && s.used[s.next_block]) ++s.next_block;
            // Nothing is rolled back: blocks already filled stay written and marked in s.
            if (s.next_block == blocks) return outcome::disk_no_space;
            put_block(s, s.next_block, data, size, slot_offset(k, j));
            s.used[s.next_block] = true;
            // An entry holds one byte a block, so block numbers must stay below 256; unused slots
            // keep 0.
            numbers[j] = static_cast<unsigned char>(s.next_block);
        }
        fill_entry(entry(s.image, s.free_entry), name, k, records, numbers);
    }
    return outcome::ok;
}

}  // namespace stow
