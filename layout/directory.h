// The CP/M directory of an opened image as files, and the name patterns that pick files out.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "disk.h"
#include "reader.h"

namespace disk {

// What makes a file damaged: its entries cannot be read back as one file without guessing.
enum damage : unsigned {
    bad_block = 1,        // a block number 1 (the directory's) or above 154
    bad_record_count = 2, // an RC above 128
    missing_entry = 4,    // an entry number below the highest that no entry has
    repeated_entry = 8,   // an entry number that two entries have
    too_few_blocks = 16,  // an entry that lists fewer blocks than its records need
};

// The extension bytes whose bit 7 is an attribute, counted from the first extension byte.
inline constexpr int attribute_read_only = 0, attribute_system = 1, attribute_archived = 2;

struct file {
    int user;                        // 0 to 15
    cpm_name name;                   // bit 7 masked
    long long records, bytes;
    std::vector<unsigned char> blocks;  // the non-zero block numbers of its entries, in order
    std::vector<int> entries;        // its directory entries (0 to 127) in entry-number order
    bool read_only, system, archived;
    unsigned damage;                 // a set of `damage` bits; 0 for a sound file
};

struct catalog {
    std::vector<file> files;           // sorted by user, then by the 11 name bytes
    std::array<bool, blocks> claimed;  // blocks named by any entry that is not free
    int used_blocks;                   // blocks 2-154 named by files
    int free_blocks;                   // blocks 2-154 that no entry names
    int free_entries;
};

// Entry number k of an entry: two 16 KiB logical extents per entry on this disk.
constexpr int entry_number(const unsigned char* e) { return (32 * e[entry_s2] + e[entry_ex]) / 2; }

// The files of the 128 directory entries. An entry whose user byte is 0-15 belongs to a file;
// 0xE5 is free; any other user byte is neither, but the blocks it names still count as taken.
catalog read_directory(const image& im);

// "NAME.EXT" without the padding spaces, no dot when the extension is empty, and any byte outside
// 0x20-0x7E shown as '?'.
std::string display_name(const cpm_name& name);
// "U:NAME.EXT", as messages name a file.
std::string label(const file& f);

// The file's bytes, as its size and blocks say; the file must not be damaged.
std::vector<unsigned char> file_data(const image& im, const file& f);

// A name pattern [U:]NAME[.EXT] as CP/M matches it: case-insensitive, '?' any one byte, '*' the
// rest of its part; no dot means an empty extension, except "*" alone, which means "*.*". U is
// 0-15 or '*' (any user); without it, user 0. A pattern not of that form matches nothing.
struct pattern {
    bool valid;
    int user;                     // -1: any user
    cpm_name bytes;               // upper case, '?' matching any byte, padded with spaces
};
pattern parse_pattern(std::string_view text);
bool matches(const pattern& p, const file& f);

}  // namespace disk
