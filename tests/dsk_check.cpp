#include "dsk_check.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dsk.h"

namespace test {

std::string picture_difference(const disk::decoded_disk& a, const disk::decoded_disk& b)
{
    if (a.tracks.size() != b.tracks.size())
        return std::to_string(a.tracks.size()) + " tracks against " + std::to_string(b.tracks.size());
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        const disk::decoded_track &s = a.tracks[i], &t = b.tracks[i];
        const std::string where = "track " + std::to_string(i);
        if (s.cylinder != t.cylinder || s.head != t.head) return where + ": another place";
        if (s.density != t.density || s.rate_kbps != t.rate_kbps) return where + ": another recording or rate";
        if (s.gap3 != t.gap3 || s.filler != t.filler) return where + ": another gap 3 or filler";
        if (s.sectors.size() != t.sectors.size()) return where + ": another sector count";
        for (std::size_t k = 0; k < s.sectors.size(); ++k) {
            const disk::decoded_sector &x = s.sectors[k], &y = t.sectors[k];
            const std::string sector = where + " sector " + std::to_string(k);
            if (x.id.cylinder != y.id.cylinder || x.id.head != y.id.head || x.id.record != y.id.record ||
                x.id.size_code != y.id.size_code)
                return sector + ": another ID";
            if (x.flags != y.flags) return sector + ": flags " + std::to_string(x.flags) + " against " + std::to_string(y.flags);
            if (x.density != y.density) return sector + ": another recording";
            if (x.bytes != y.bytes) return sector + ": " + std::to_string(x.bytes) + " bytes against " + std::to_string(y.bytes);
            if (!std::equal(a.data.begin() + x.at, a.data.begin() + x.at + x.bytes, b.data.begin() + y.at))
                return sector + ": other data";
        }
    }
    return "";
}

std::string check_dsk_input(const unsigned char* data, std::size_t size)
{
    disk::decoded_disk first;
    std::string why;
    const bool decoded = disk::dsk_decode(data, size, first, why);
    if (decoded != why.empty()) return decoded ? "decoded with a reason: " + why : "refused without a reason";
    if (!decoded && !disk::dsk_recognise(data, size) && !first.tracks.empty()) return "an unrecognised file gave tracks";
    for (const disk::decoded_track& t : first.tracks)
        for (const disk::decoded_sector& s : t.sectors)
            if (std::size_t{s.at} + s.bytes > first.data.size()) return "a sector's data lies past the decoded data";
    if (!decoded) return "";

    std::vector<unsigned char> encoded;
    disk::losses lost;
    disk::dsk_encode(first, std::nullopt, encoded, lost);
    disk::decoded_disk second;
    if (!disk::dsk_decode(encoded.data(), encoded.size(), second, why)) return "what it encoded does not decode: " + why;
    if (!lost.empty()) return "";
    if (const std::string difference = picture_difference(first, second); !difference.empty())
        return "encoded without a loss, decoded again differently: " + difference;
    if (!first.creator.empty() && second.creator != first.creator) return "the creator changed";
    std::vector<unsigned char> again;
    disk::dsk_encode(second, std::nullopt, again, lost);
    if (again != encoded || !lost.empty()) return "encoding the disk again gives other bytes";
    return "";
}

}  // namespace test
