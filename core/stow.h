// The file adder's work on an image in memory: load and check it, learn from its directory which
// blocks are taken, and store files into it as CP/M files of user 0; and the CP/M name a host
// file is stored under. Nothing here touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "disk.h"
#include "detect.h"
#include "directory.h"
#include "reader.h"

namespace stow {

// A host file is read up to this many bytes: the whole file area, more than the blocks files
// may use ever hold, so that a file too large for the disk is told by the disk filling up.
inline std::int64_t host_file_bytes(const disk::format& f) { return std::int64_t{f.blocks} * f.blocksize; }

enum class outcome { ok, file_exists, directory_full, disk_no_space };

struct state {
    disk::image image;
    std::vector<bool> used;  // blocks named by entries in use, and the directory
    int free_entry;          // where the search for a free entry goes on; maxdir: none left
    int next_block;          // where the search for a free block goes on
};

// Takes an image whose first `size` bytes the caller has put in s.image.bytes, opens it under
// format `f`, or the one it is found to be among `among` (disk::open_disk), and learns from its
// directory which blocks are taken. Where several formats fit, `fitting` (when given) receives them.
disk::open_result open_image(state& s, std::size_t size, const disk::format* f,
                             const disk::candidates& among = disk::builtin_candidates(),
                             disk::candidates* fitting = nullptr);
// The same under the default format, for callers that know the disk: false for a bad image.
bool open_image(state& s, std::size_t size);

// Takes an image already opened in s.image and learns from its directory which blocks are taken.
void scan(state& s);

// The directory entry and extension fields made from a host path: the base name after the last
// '\' or '/', upper-cased, cut at its first dot and at 8 characters; the extension after its last
// dot, cut at 3. Every byte below 0x21 or from 0x7F up, and each of < > , ; : = ? * [ ] |,
// becomes '_'; a name field that would get no character at all gets '_' as its first.
disk::cpm_name name_of(std::string_view path);
// Whether a byte of a name goes into a name field as it is (a lower-case letter as its upper
// case): not a space or control byte, not 0x7F or above (bit 7 would also set an attribute), and
// none of the marks the command processor reads as a separator or a wildcard, nor a dot, '/' or
// '\', which end a host path's folders. The one rule for the names imgstow makes and the names a
// user gives a file.
bool name_char(char c);
// The name that `text` spells as it is, NAME[.EXT] with a name part of 1 to 8 bytes, an extension
// of 0 to 3 and every byte one that name_char keeps, upper-cased; none for any other text, which
// name_of would have to change.
std::optional<disk::cpm_name> exact_name(std::string_view text);

// Stores `size` bytes as the file `name`, in free entries taken in directory order and the lowest
// free blocks; file_exists where user 0 has a file of that name or one alike to it but for case
// (disk::names_alike), attribute bits aside. On failure the image may hold part of the file and is not to be written out.
// Where the disk keeps time stamps, every entry of the file gets `stamps` (its creation and
// update stamps; zero, no date, by default).
outcome store(state& s, const disk::cpm_name& name, const unsigned char* data, std::int64_t size,
              const std::array<unsigned char, disk::stamp_slot_bytes>& stamps = {});

}  // namespace stow
