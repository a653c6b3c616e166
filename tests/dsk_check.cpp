/*
 * Takes input bytes through decode, encode, decode and encode again, stopping at the first broken
 * promise and returning it as text.
 */
#include "dsk_check.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dsk.h"

namespace test {

std::string check_dsk_input(const unsigned char* data, std::size_t size)
{
    disk::decoded_disk first;
    std::string why;
    const bool decoded = disk::dsk_decode(data, size, first, why);
    if (std::string fault = decode_fault(decoded, why, disk::dsk_recognise(data, size), first); !fault.empty()) return fault;
    // A refusal that decode_fault accepts is a pass, since arbitrary bytes need not be a disk.
    if (!decoded) return "";

    std::vector<unsigned char> encoded;
    disk::losses lost;
    disk::dsk_encode(first, std::nullopt, encoded, lost);
    disk::decoded_disk second;
    // Checked before the losses, so even a lossy encoding has to decode.
    if (!disk::dsk_decode(encoded.data(), encoded.size(), second, why)) return "what it encoded does not decode: " + why;
    if (!lost.empty()) return "";
    if (const std::string difference = picture_difference(first, second); !difference.empty())
        return "encoded without a loss, decoded again differently: " + difference;
    // A disk read without a creator may come back with one.
    if (!first.creator.empty() && second.creator != first.creator) return "the creator changed";
    std::vector<unsigned char> again;
    disk::dsk_encode(second, std::nullopt, again, lost);
    // Here lost was still empty before the second encoding, so any loss in it is new.
    if (again != encoded || !lost.empty()) return "encoding the disk again gives other bytes";
    return "";
}

}  // namespace test
