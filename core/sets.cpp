/*
 * Finds where each disk of a file lies and how many bytes to read of one: a decoding container or
 * one without a disks function gives a single extent, and in-memory bytes go the same way through
 * a small reader.
 */
#include "sets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "containers.h"
#include "disk.h"
#include "store.h"

namespace disk {

std::vector<disk_extent> disks_of(std::size_t file, const byte_reader& read, const candidates& among)
{
    // A container that decodes holds one disk a file.
    std::array<unsigned char, disk_lead_bytes> lead;
    // With the size unknown (0) the whole lead is asked for; only the n bytes put there are ever
    // looked at.
    const std::size_t n = read(0, lead.data(), file ? std::min(file, lead.size()) : lead.size());
    if (decoding_container(lead.data(), n)) return {{0, file}};
    const container& c = container_of(file, read);
    if (!c.disks) return {{0, file}};
    return c.disks(file, read, among);
}

std::vector<disk_extent> disks_of(const unsigned char* bytes, std::size_t size, const candidates& among)
{
    const byte_reader from_memory = [bytes, size](std::size_t at, unsigned char* to, std::size_t n) -> std::size_t {
        // This test also keeps size - at from wrapping.
        if (at >= size) return 0;
        n = std::min(n, size - at);
        std::memcpy(to, bytes + at, n);
        return n;
    };
    return disks_of(size, from_memory, among);
}

std::size_t disk_read_length(const unsigned char* lead, std::size_t n)
{
    if (decoding_container(lead, n)) return static_cast<std::size_t>(max_image_bytes);
    return disk_read_bytes(n >= header_size + 4 ? get4(lead + header_size) : 0);
}

}  // namespace disk
