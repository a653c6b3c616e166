#include "stow.h"

#include "directory.h"

#include <algorithm>
#include <cstring>

namespace stow {

namespace {

using namespace disk;

// Whether user 0 has a file whose name no pattern tells from `name`.
bool name_in_use(state& s, const cpm_name& name)
{
    for (int i = 0; i < s.image.fmt.maxdir; ++i) {
        const unsigned char* e = entry(s.image, i);
        if (e[entry_user] != 0) continue;
        cpm_name held;
        std::copy_n(e + entry_name, held.size(), held.begin());
        if (names_alike(name, held)) return true;
    }
    return false;
}

// Copies the file's bytes from `from` into block b, zero bytes past the end of the file.
void put_block(state& s, int b, const unsigned char* data, std::int64_t size, std::int64_t from)
{
    const format& f = s.image.fmt;
    for (int i = 0; i < f.sectors_per_block; ++i) {
        unsigned char* to = sector_to_write(s.image, f.block_sector(b) + i);
        const std::int64_t start = from + std::int64_t{i} * f.seclen;
        const std::int64_t n = std::clamp<std::int64_t>(size - start, 0, f.seclen);
        if (n > 0) std::memcpy(to, data + start, n);
        std::memset(to + n, 0, f.seclen - n);
    }
}

}  // namespace

void scan(state& s)
{
    const format& f = s.image.fmt;
    s.used = read_directory(s.image).claimed;
    s.free_entry = f.maxdir;
    for (int i = 0; i < f.maxdir && s.free_entry == f.maxdir; ++i)
        if (entry(s.image, i)[entry_user] == free_entry) s.free_entry = i;
    s.next_block = f.dir_blocks;
}

open_result open_image(state& s, std::size_t size, const format* f, const candidates& among, candidates* fitting)
{
    const open_result r = open_disk(s.image, size, f, open_for::writing, among, fitting);
    if (r == open_result::ok) scan(s);
    return r;
}

bool open_image(state& s, std::size_t size)
{
    if (!disk::open_image(s.image, size)) return false;
    scan(s);
    return true;
}

outcome store(state& s, const cpm_name& name, const unsigned char* data, std::int64_t size,
              const std::array<unsigned char, stamp_slot_bytes>& stamps)
{
    const format& f = s.image.fmt;
    if (name_in_use(s, name)) return outcome::file_exists;
    const entry_geometry g = geometry_of(f);
    const file_shape shape = shape_of(size, g);
    std::vector<int> numbers(static_cast<std::size_t>(f.blocks_per_entry));
    for (std::int64_t k = 0; k < shape.entries; ++k) {
        while (s.free_entry < f.maxdir && *entry(s.image, s.free_entry) != free_entry) ++s.free_entry;
        if (s.free_entry == f.maxdir) return outcome::directory_full;

        const int records = entry_records(shape, k, g);
        for (int j = 0; j < entry_block_count(records, g); ++j) {
            while (s.next_block < f.usable_blocks && s.used[s.next_block]) ++s.next_block;
            if (s.next_block == f.usable_blocks) return outcome::disk_no_space;
            put_block(s, s.next_block, data, size, slot_offset(k, j, g));
            s.used[s.next_block] = true;
            numbers[j] = s.next_block;
        }
        fill_entry(entry(s.image, s.free_entry), name, k, records, numbers.data(), g, f.wide);
        // Where the disk keeps time stamps, the new entry gets the file's (zero: no date). Its
        // four lie in one sector, so the stamps entry is in the sector marked written.
        if (unsigned char* slot = stamp_slot(s.image, s.free_entry)) std::copy(stamps.begin(), stamps.end(), slot);
        mark_written(s.image, f.system_sectors + s.free_entry / f.entries_per_sector);
    }
    return outcome::ok;
}

}  // namespace stow
