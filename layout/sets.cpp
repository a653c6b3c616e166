#include "sets.h"

#include <algorithm>
#include <cstring>

#include "reader.h"

namespace disk {

namespace {

// The bytes the disk at `start` takes at least besides its size field `field`: the length of a
// format with a length of its own (d88:length; the default disk's 348,848 bytes) under which it
// opens; 0 for none. `scratch` holds what is read.
std::size_t own_length(const byte_reader& read, std::size_t start, std::size_t file, std::size_t field,
                       const candidates& among, byte_buffer& scratch)
{
    std::size_t longest = 0;
    for (const format* c : among)
        if (static_cast<std::size_t>(c->fixed_length) > field) longest = std::max(longest, static_cast<std::size_t>(c->fixed_length));
    longest = std::min({longest, file - start, static_cast<std::size_t>(max_image_bytes)});
    if (longest == 0) return 0;
    scratch.resize(longest);
    const std::size_t size = read(start, scratch.data(), longest);
    std::size_t own = 0;
    for (const format* c : among) {
        const std::size_t length = static_cast<std::size_t>(c->fixed_length);
        if (length > std::max(field, own) && open_under(scratch.data(), size, *c, nullptr)) own = length;
    }
    return own;
}

}  // namespace

std::vector<disk_extent> disks_of(std::size_t file, const byte_reader& read, const candidates& among)
{
    std::vector<disk_extent> disks{{0, file}};
    byte_buffer scratch;
    // A file of more disks than this is not one people have: the rest counts as the last disk's.
    constexpr std::size_t most = 4096;
    for (std::size_t start = 0; disks.size() < most;) {
        unsigned char field[4];
        if (read(start + header_size, field, sizeof field) != 4) break;
        const std::size_t length = get4(field);
        if (length < static_cast<std::size_t>(header_bytes) || start + length >= file) break;
        // No two disks lie over each other: one that opens under a format of a length of its
        // own takes at least that length, whatever its size field says.
        const std::size_t next = start + std::max(length, own_length(read, start, file, length, among, scratch));
        unsigned char after[4];
        if (next >= file || read(next + header_size, after, sizeof after) != 4 ||
            get4(after) < static_cast<std::uint32_t>(header_bytes) || get4(after) > file - next)
            break;
        disks.back().length = next - start;
        disks.push_back({next, file - next});
        start = next;
    }
    return disks;
}

std::vector<disk_extent> disks_of(const unsigned char* bytes, std::size_t size, const candidates& among)
{
    const byte_reader from_memory = [bytes, size](std::size_t at, unsigned char* to, std::size_t n) -> std::size_t {
        if (at >= size) return 0;
        n = std::min(n, size - at);
        std::memcpy(to, bytes + at, n);
        return n;
    };
    return disks_of(size, from_memory, among);
}

}  // namespace disk
