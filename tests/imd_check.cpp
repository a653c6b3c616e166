#include "imd_check.h"

#include <vector>

#include "decoded_compare.h"
#include "disk.h"
#include "imd.h"

namespace test {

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
    if (first.signature != second.signature) return "the signature changed: " + second.signature;
    if (first.comment != second.comment) return "the comment changed";
    const std::string changed = picture_difference(first, second);
    if (!changed.empty()) return changed;
    // Encoded again, it is the same file.
    std::vector<unsigned char> again;
    disk::imd_encode(second, std::nullopt, again, lost);
    if (again != file) return "encoding the decoded file gives other bytes";
    return "";
}

}  // namespace test
