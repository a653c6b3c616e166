#include "imd_check.h"

#include <vector>

#include "disk.h"
#include "imd.h"

namespace test {

namespace {

// The same tracks and sectors, each sector's data compared by its bytes.
std::string difference(const disk::decoded_disk& a, const disk::decoded_disk& b)
{
    if (a.signature != b.signature) return "the signature changed: " + b.signature;
    if (a.comment != b.comment) return "the comment changed";
    if (a.tracks.size() != b.tracks.size()) return "the number of tracks changed";
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const disk::decoded_track &x = a.tracks[t], &y = b.tracks[t];
        const std::string where = "track " + std::to_string(t) + ": ";
        if (x.cylinder != y.cylinder || x.head != y.head || x.density != y.density || x.rate_kbps != y.rate_kbps)
            return where + "its place or recording changed";
        if (x.sectors.size() != y.sectors.size()) return where + "the number of sectors changed";
        for (std::size_t s = 0; s < x.sectors.size(); ++s) {
            const disk::decoded_sector &p = x.sectors[s], &q = y.sectors[s];
            const std::string sector = where + "sector " + std::to_string(s) + ": ";
            if (p.id.cylinder != q.id.cylinder || p.id.head != q.id.head || p.id.record != q.id.record ||
                p.id.size_code != q.id.size_code)
                return sector + "its ID changed";
            if (p.flags != q.flags || p.density != q.density) return sector + "its flags changed";
            if (p.bytes != q.bytes) return sector + "its length changed";
            if (p.at + p.bytes > a.data.size() || q.at + q.bytes > b.data.size()) return sector + "its data lies past the data";
            for (std::uint32_t i = 0; i < p.bytes; ++i)
                if (a.data[p.at + i] != b.data[q.at + i]) return sector + "its data changed";
        }
    }
    return "";
}

}  // namespace

std::string check_imd_input(const unsigned char* data, std::size_t size)
{
    disk::decoded_disk first;
    std::string why;
    const bool whole = disk::imd_decode(data, size, first, why);
    if (whole != why.empty()) return whole ? "a whole file with a reason: " + why : "a refusal without a reason";
    if (first.data.size() > static_cast<std::size_t>(disk::max_image_bytes)) return "more than 16 MiB decoded";

    std::vector<unsigned char> file;
    disk::losses lost;
    disk::imd_encode(first, std::nullopt, file, lost);
    if (!lost.empty()) return "a decoded disk loses something when encoded: " + lost.front();
    disk::decoded_disk second;
    if (!disk::imd_decode(file.data(), file.size(), second, why)) return "what was encoded does not decode: " + why;
    // A file refused before its header line was read decoded to nothing: it is written with the
    // header line of a disk without one.
    if (first.signature.empty()) first.signature = "IMD 1.18: 01/01/1980 00:00:00";
    const std::string changed = difference(first, second);
    if (!changed.empty()) return changed;
    // Encoded again, it is the same file.
    std::vector<unsigned char> again;
    disk::imd_encode(second, std::nullopt, again, lost);
    if (again != file) return "encoding the decoded file gives other bytes";
    return "";
}

}  // namespace test
