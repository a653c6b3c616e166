/*
 * Decodes arbitrary bytes as an HFE image and, where that succeeds, encodes the disk and decodes
 * it again to compare the two. The first fault found is returned as text, and an empty string
 * means none.
 */
#include "hfe_check.h"

#include <optional>
#include <vector>

#include "disk.h"
#include "decoded_compare.h"
#include "hfe.h"

namespace test {

std::string check_hfe_input(const unsigned char* data, std::size_t size)
{
    disk::decoded_disk first;
    std::string why;
    const bool decoded = disk::hfe_decode(data, size, first, why);
    if (std::string fault = decode_fault(decoded, why, disk::hfe_recognise(data, size), first); !fault.empty()) return fault;
    // Tested before the decoded flag, so the limit also binds input that was refused.
    if (first.data.size() > static_cast<std::size_t>(disk::max_image_bytes)) return "more than 16 MiB decoded";
    if (!decoded) return "";

    std::vector<unsigned char> encoded;
    disk::losses lost;
    disk::hfe_encode(first, std::nullopt, encoded, lost);
    disk::decoded_disk second;
    if (!disk::hfe_decode(encoded.data(), encoded.size(), second, why)) return "what it encoded does not decode: " + why;
    // After a reported loss the two disks may differ, so decoding again is all that is asked.
    if (!lost.empty()) return "";
    // A track without sectors is written in the disk's recording: it has nothing to lose.
    for (std::size_t i = 0; i < first.tracks.size() && i < second.tracks.size(); ++i) {
        disk::decoded_track& t = first.tracks[i];
        // A rate of 0 or 300 in the first disk is compared as 250. The change comes after
        // encoding, so the encoder saw the original rate.
        if (t.rate_kbps == 0 || t.rate_kbps == 300) t.rate_kbps = 250;
        if (t.sectors.empty()) t.density = second.tracks[i].density;
    }
    if (const std::string difference = picture_difference(first, second); !difference.empty())
        return "encoded without a loss, decoded again differently: " + difference;
    if (second.write_protected != first.write_protected) return "the write protection changed";
    // A second encoding must reproduce the first byte for byte.
    std::vector<unsigned char> again;
    disk::hfe_encode(second, std::nullopt, again, lost);
    if (again != encoded || !lost.empty()) return "encoding the disk again gives other bytes";
    return "";
}

}  // namespace test
