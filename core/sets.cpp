#include "sets.h"

#include <algorithm>
#include <cstring>

#include "containers.h"

namespace disk {

std::vector<disk_extent> disks_of(std::size_t file, const byte_reader& read, const candidates& among)
{
    const container& c = container_of(file, read);
    if (!c.disks) return {{0, file}};
    return c.disks(file, read, among);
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
