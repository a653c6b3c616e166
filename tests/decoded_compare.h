// A decode's outcome checked, and two decoded disks compared, for the tests and fuzz checks of
// every container codec.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "decoded.h"

namespace test {

// Empty when a codec's decode of a file is sound: a reason given exactly when it refused, no
// tracks from a refused file it does not recognise, and each sector's data inside the decoded
// data; otherwise what is wrong.
inline std::string decode_fault(bool decoded, const std::string& why, bool recognised, const disk::decoded_disk& d)
{
    if (decoded != why.empty()) return decoded ? "decoded with a reason: " + why : "refused without a reason";
    if (!decoded && !recognised && !d.tracks.empty()) return "an unrecognised file gave tracks";
    for (const disk::decoded_track& t : d.tracks)
        for (const disk::decoded_sector& s : t.sectors)
            if (std::size_t{s.at} + s.bytes > d.data.size()) return "a sector's data lies past the decoded data";
    return "";
}

// Empty when two decoded disks hold the same tracks and sectors (positions, recording, rate, gap 3,
// filler, IDs, flags and data, each sector's data inside its disk's); otherwise the first difference.
inline std::string picture_difference(const disk::decoded_disk& a, const disk::decoded_disk& b)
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
            if (std::size_t{x.at} + x.bytes > a.data.size() || std::size_t{y.at} + y.bytes > b.data.size())
                return sector + ": its data lies past the data";
            if (!std::equal(a.data.begin() + x.at, a.data.begin() + x.at + x.bytes, b.data.begin() + y.at))
                return sector + ": other data";
        }
    }
    return "";
}

}  // namespace test
