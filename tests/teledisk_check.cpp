/*
 * Decodes a byte string and reports the first broken promise as text. The result flag, the reason
 * and the recogniser must agree, and the decoded disk must be consistent even when the input was
 * refused. For a compressed input it then builds the plain equivalent, by expanding the body
 * behind a header with a new signature and CRC, decodes that too and requires the same outcome and
 * the same disk.
 */
#include "teledisk_check.h"

#include <vector>

#include "disk.h"
#include "teledisk.h"

namespace test {

namespace {

using namespace disk;

// What a decoded disk must be, whole or as far as it was decoded: every sector's data inside the
// data, of the length its size code gives (N 0 to 6), and a sector without data marked so.
std::string check_disk(const decoded_disk& d)
{
    if (d.data.size() > static_cast<std::size_t>(max_image_bytes)) return "more data than the limit";
    std::size_t next = 0;
    for (const decoded_track& t : d.tracks)
        for (const decoded_sector& s : t.sectors) {
            // Sectors fill the data without gaps or overlaps: after sectors of 128 and 256 bytes
            // the next must start at 384. One without data has the same start as its successor.
            if (s.at != next) return "a sector's data is not where the one before ends";
            if (s.density != t.density) return "a sector's recording is not its track's";
            if (s.bytes == 0) {
                if (!(s.flags & (sector_no_data | sector_other_status))) return "a sector without data is not marked";
            } else {
                // The range test comes first, so the shift stays between 128 << 0 = 128 and 128 <<
                // 6 = 8,192.
                if (s.id.size_code > 6 || s.bytes != 128u << s.id.size_code) return "a sector's data is not its size";
                if (s.flags & sector_no_data) return "a sector with data is marked as without";
            }
            next += s.bytes;
        }
    if (next != d.data.size()) return "data that no sector holds";
    return {};
}

bool same_disk(const decoded_disk& a, const decoded_disk& b)
{
    if (a.data != b.data || a.comment != b.comment || a.tracks.size() != b.tracks.size()) return false;
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        const decoded_track &x = a.tracks[i], &y = b.tracks[i];
        if (x.cylinder != y.cylinder || x.head != y.head || x.density != y.density || x.rate_kbps != y.rate_kbps ||
            x.sectors.size() != y.sectors.size())
            return false;
        for (std::size_t j = 0; j < x.sectors.size(); ++j) {
            const decoded_sector &s = x.sectors[j], &t = y.sectors[j];
            if (s.id.cylinder != t.id.cylinder || s.id.head != t.id.head || s.id.record != t.id.record ||
                s.id.size_code != t.id.size_code || s.flags != t.flags || s.at != t.at || s.bytes != t.bytes)
                return false;
        }
    }
    return true;
}

}  // namespace

std::string check_td0_input(const unsigned char* data, std::size_t size)
{
    decoded_disk d;
    std::string why;
    const bool ok = td0_decode(data, size, d, why);
    // Success goes with an empty reason and refusal with a filled one; either mismatch is a fault.
    if (ok != why.empty()) return ok ? "decoded with a reason: " + why : "refused without a reason";
    if (ok && !td0_recognise(data, size)) return "decoded but not recognised";
    if (std::string fault = check_disk(d); !fault.empty()) return fault;

    // A compressed image decodes as the plain image of its expanded bytes does.
    if (size >= 12 && data[0] == 't' && data[1] == 'd') {
        std::vector<unsigned char> plain(data, data + 12), expanded;
        std::string expand_why;
        if (!td0_expand(data + 12, size - 12, expanded, expand_why)) return ok ? "decoded but does not expand" : "";
        plain[0] = 'T';
        plain[1] = 'D';
        // The CRC covers the first 10 bytes, signature included, so the change to TD needs a new
        // one, stored low byte first.
        const std::uint16_t crc = td0_crc(plain.data(), 10);
        const bool crc_was_right = td0_crc(data, 10) == (data[10] | data[11] << 8);
        plain[10] = static_cast<unsigned char>(crc & 0xFF);
        plain[11] = static_cast<unsigned char>(crc >> 8);
        // Tested on the original header, because the plain copy now has a matching CRC and would
        // decode where the input rightly does not.
        if (!crc_was_right) return ok ? "decoded with a wrong header crc" : "";
        plain.insert(plain.end(), expanded.begin(), expanded.end());
        decoded_disk p;
        std::string plain_why;
        const bool plain_ok = td0_decode(plain.data(), plain.size(), p, plain_why);
        if (plain_ok != ok) return "the compressed and the plain image disagree";
        if (!same_disk(d, p)) return "the compressed and the plain image decode differently";
    }
    return {};
}

}  // namespace test
