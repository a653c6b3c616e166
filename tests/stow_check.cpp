/*
 * Turns one byte string into host files and a disk image, stores the files and reports the first
 * rule found broken. A snapshot of the image and a map of the bytes allowed to change are taken
 * after opening and before the first store, since the later checks compare against them. A store
 * that fails ends the storing but not the checks, which still run on what was stored before it.
 * The state, snapshot and map are static, so calls must not overlap.
 */
#include "stow_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "default_disk.h"
#include "image.h"
#include "readback.h"
#include "stow.h"

namespace test {

namespace {

using namespace disk;

struct host_file {
    std::string path;
    long size;
};

// Marks the data bytes of the sectors from `at` on, `count` of them, as allowed to change, and
// of their headers the deleted mark and the status, which a sector written anew loses.
void allow(const stow::state& s, sector_address at, int count, std::array<bool, image_bytes>& may_change)
{
    for (int i = 0; i < count; ++i, next(at)) {
        const long from = disk::sector(s.image, at) - s.image.bytes.data();
        std::fill(may_change.begin() + from, may_change.begin() + from + sector_bytes, true);
        may_change[from - sector_header_bytes + disk::head_deleted] = true;
        may_change[from - sector_header_bytes + disk::head_status] = true;
    }
}

}  // namespace

const unsigned char* host_contents(int i)
{
    static const auto pattern = [] {
        // The 64 spare bytes leave room for the shifted windows: i = 3 starts at 51 and still
        // finds default_host_file_bytes bytes behind it. From i = 4 on, a full-size window would
        // run past the end.
        static std::array<unsigned char, stow::default_host_file_bytes + 64> p;
        for (std::size_t n = 0; n < p.size(); ++n) p[n] = static_cast<unsigned char>(n * 7 + n / 251 + 1);
        return &p;
    }();
    return pattern->data() + 17 * i;
}

std::string check_stow_input(const unsigned char* data, std::size_t size)
{
    if (size == 0) return {};
    const int count = data[0] & 3;
    const bool raw = (data[0] & 4) != 0;
    std::size_t at = 1;
    std::vector<host_file> files;
    // A short input ends the list early; the bytes left over then count as image bytes.
    for (int i = 0; i < count && at + 6 <= size; ++i, at += 6) {
        // The bytes 1 and 0 give 256 * 5 = 1,280 bytes; min caps the size so that host_contents
        // can supply it.
        const long n = (long{data[at]} << 8 | data[at + 1]) * 5;
        files.push_back({std::string(reinterpret_cast<const char*>(data + at + 2), 4), std::min(n, stow::default_host_file_bytes)});
    }

    static stow::state s;
    std::size_t image_size = image_bytes;
    if (raw) {
        image_size = size - at;
        std::memcpy(s.image.bytes.data(), data + at, std::min<std::size_t>(image_size, image_bytes));
    } else {
        s.image.bytes.assign(blank_image().begin(), blank_image().end());
        while (at + 4 <= size) {
            const std::size_t offset = (std::size_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2]) % image_bytes;
            std::size_t n = data[at + 3];
            at += 4;
            // Cut to what the input still holds and to the image's end. It may come to 0, but at
            // has already moved 4 bytes, so the loop ends.
            n = std::min({n, size - at, image_bytes - offset});
            std::memcpy(s.image.bytes.data() + offset, data + at, n);
            at += n;
        }
    }
    const bool opened = stow::open_image(s, image_size);
    // Refusing an image is a valid result and ends the check; accepting one that is too short is
    // not.
    if (image_size < image_bytes && opened) return "a short image was taken";
    if (!opened) return {};

    // Only the directory and blocks free at the start may change.
    static std::array<unsigned char, image_bytes> before;
    static std::array<bool, image_bytes> may_change;
    std::copy_n(s.image.bytes.begin(), image_bytes, before.begin());
    may_change.fill(false);
    allow(s, block_start(0), directory_sectors, may_change);
    for (int b = first_file_block; b < blocks; ++b)
        if (!s.used[b]) allow(s, block_start(b), sectors_per_block, may_change);

    struct stored {
        cpm_name name;
        int index;
    };
    std::vector<stored> kept;
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        const cpm_name name = stow::name_of(files[i].path);
        if (stow::store(s, name, host_contents(i), files[i].size) != stow::outcome::ok) break;
        kept.push_back({name, i});
        // Both cursors may stand one past the last entry or block, hence > and not >=.
        if (s.free_entry > directory_entries || s.next_block > blocks) return "a cursor left its range";
    }

    for (long from = 0; from < image_bytes; from += sector_bytes) {
        const long n = std::min<long>(sector_bytes, image_bytes - from);
        // Chunks that match are skipped whole, so the bytewise search runs just where something
        // changed.
        if (std::memcmp(&s.image.bytes[from], &before[from], n) == 0) continue;
        for (long i = from; i < from + n; ++i)
            if (s.image.bytes[i] != before[i] && !may_change[i])
                return "byte " + std::to_string(i) + " changed outside the directory and the free blocks";

    }
    // A sector written is sound: no deleted mark, status 0.
    for (sector_address at = {system_tracks, 0, 1}; at.track < tracks; next(at)) {
        const long data = disk::sector(s.image, at) - s.image.bytes.data();
        // Data equal to the snapshot counts as not written, so an untouched sector may keep its
        // deleted mark or status.
        if (std::memcmp(&s.image.bytes[data], &before[data], sector_bytes) == 0) continue;
        const unsigned char* head = &s.image.bytes[data - sector_header_bytes];
        if (head[disk::head_deleted] != 0 || head[disk::head_status] != 0)
            return "sector " + std::to_string(at.track) + "/" + std::to_string(at.sector) + " written but still marked bad";
    }
    for (int i = 0; i < directory_entries; ++i) {
        const long e = disk::entry(s.image, i) - s.image.bytes.data();
        if (before[e] != free_entry && !std::equal(&before[e], &before[e] + entry_bytes, &s.image.bytes[e]))
            return "entry " + std::to_string(i) + " was in use and changed";
    }
    for (const stored& f : kept) {
        const long n = files[f.index].size;
        std::vector<unsigned char> expected(host_contents(f.index), host_contents(f.index) + n);
        // Whole records, zero-filled, and at least one: with 128-byte records 129 bytes become
        // 256, and an empty file becomes 128 zeros.
        expected.resize(std::max<long>((n + record_bytes - 1) / record_bytes, 1) * record_bytes, 0);
        const auto back = read_back(s, f.name);
        if (!back || *back != expected) return "host file " + std::to_string(f.index) + " does not read back";
    }
    return {};
}

}  // namespace test
