// The CP/M directory of an opened image as files, and the name patterns that pick files out.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "disk.h"
#include "format.h"
#include "reader.h"

namespace disk {

// What makes a file damaged: its entries cannot be read back as one file without guessing.
enum damage : unsigned {
    bad_block = 1,        // a block number of the directory or past the disk
    bad_record_count = 2, // an RC above 128
    missing_entry = 4,    // an entry number below the highest that no entry has
    repeated_entry = 8,   // an entry number that two entries have
    too_few_blocks = 16,  // an entry that lists fewer blocks than its records need
    short_extent = 32,    // an RC below 128 in an entry before the file's last: CP/M ends the file there
};

// The extension bytes whose bit 7 is an attribute, counted from the first extension byte.
inline constexpr int attribute_read_only = 0, attribute_system = 1, attribute_archived = 2;
// The name bytes whose bit 7 is one of the attributes F1 to F4 that a disk keeps for the user's
// programs, from the first name byte (F5 to F8 are CP/M 3's for its calls, never kept on a disk).
inline constexpr int f_attribute_bytes = 4;

struct file {
    int user;                        // 0 to 31
    cpm_name name;                   // bit 7 masked
    long long records, bytes;
    std::vector<int> blocks;         // the non-zero block numbers of its entries, in order
    std::vector<int> entries;        // its directory entries in entry-number order
    bool read_only, system, archived;
    unsigned damage;                 // a set of `damage` bits; 0 for a sound file
    unsigned f_attributes = 0;       // bit k set: attribute F(k+1), bit 7 of name byte k + 1
};

struct catalog {
    std::vector<file> files;    // sorted by user, then by the 11 name bytes
    std::vector<bool> claimed;  // by block: named by any entry that is not free, and the directory's
    int used_blocks;            // file blocks named by files
    int free_blocks;            // blocks that may be allocated that no entry names
    int free_entries;
};

// An entry whose user byte is below this belongs to a file. CP/M 2.2 and 3 know users 0 to 15
// only; cpmtools lists 16 to 31 as files too, and P2DOS disks have them. ZSDOS knows 0 to 15, as
// fsck.cpm checks a zsys disk: it calls a user past 15 a bad status there.
inline constexpr int users = 32, cpm_users = 16;
// Whether the format's system knows users past 15.
inline bool all_users(const format& f) { return f.os == os_kind::p2dos; }
// On formats that keep them (format::stamps), the user bytes of a disk label and of date stamps.
inline constexpr int label_entry = 0x20, stamps_entry = 0x21;

// Whether an entry is a label or date stamps that the format keeps: neither a file nor free.
inline bool kept_entry(const format& f, const unsigned char* e)
{
    return f.stamps() && (e[entry_user] == label_entry || e[entry_user] == stamps_entry);
}

// Entry number k of an entry: exm + 1 logical extents of 16 KiB per entry.
inline int entry_number(const format& f, const unsigned char* e) { return (32 * e[entry_s2] + e[entry_ex]) / (f.exm + 1); }

// Block slot j (0 to blocks_per_entry - 1) of an entry.
inline int block_slot(const format& f, const unsigned char* e, int j) { return get_block_slot(e, j, f.wide); }

// How the format's entries hold a file.
inline entry_geometry geometry_of(const format& f) { return {f.blocksize, f.records_per_entry(), f.exm}; }

// The rules by which a file is damaged, one entry at a time, so that a checker can say where.
// A block number that is neither 0 (no block) nor a file block: every block past the directory
// is read, also those that are never allocated.
inline bool block_number_bad(const format& f, int b) { return b != 0 && (b < f.dir_blocks || b >= f.blocks); }
// An RC above 128.
constexpr bool record_count_bad(const unsigned char* e) { return e[entry_rc] > 128; }
// The RC of a full entry that another follows: 128, or, where an entry's blocks hold less than
// a logical extent (1K blocks with 16-bit numbers), the records they hold.
inline int full_record_count(const format& f) { return std::min(128, f.records_per_entry()); }
// An RC below a full entry's in an entry that is not its file's last (`highest`: its entry
// number is the file's highest). CP/M reads a file to the end of an entry whose RC is short, so
// it would read fewer records than the entries after it hold.
inline bool record_count_short(const format& f, const unsigned char* e, bool highest)
{
    return !highest && e[entry_rc] < full_record_count(f);
}
// A last-record byte count (S1) above 128; the file's size does not take it.
constexpr bool byte_count_bad(const unsigned char* e) { return e[entry_s1] > 128; }
// The non-zero block numbers that an entry lists.
int listed_blocks(const format& f, const unsigned char* e);
// Records an entry holds: all of an entry's below its file's highest entry number; in the entry
// with the highest, as many as its EX and RC count.
int held_records(const format& f, const unsigned char* e, bool highest);
// Blocks that `records` records take.
inline int blocks_for(const format& f, int records) { return (records * record_bytes + f.blocksize - 1) / f.blocksize; }

// Where a file's entry numbers fall short of 0 to the highest, each once.
struct number_gap {
    int first, last;  // entry numbers that no entry of the file has
};
struct number_twice {
    int number, first, second;  // an entry number, and two directory entries that both have it
};
struct entry_numbering {
    std::vector<number_gap> gaps;
    std::vector<number_twice> repeats;
};
// The entries of `f` must be in entry-number order, as read_directory leaves them.
entry_numbering number_entries(const image& im, const file& f);

// Whether a sector of the file lies in a sector whose header has a deleted mark or a non-zero
// status (an error, or data missing, when the disk was copied): its bytes are all there is.
bool has_bad_sector(const image& im, const file& f);

// Whether a name byte, bit 7 masked, is one that a name is shown with: 0x20-0x7E.
constexpr bool name_byte_sound(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
// Whether a name byte, bit 7 masked, is one that CP/M reads in a pattern or between name and
// extension, and so never in a name: '*', '?', '.'.
constexpr bool name_byte_reserved(unsigned char c) { return c == '*' || c == '?' || c == '.'; }
// Whether an entry's name, bytes 1 to 8 with bit 7 masked, is only spaces: a name that cannot
// be named (the extension may be empty).
bool name_blank(const unsigned char* e);

// Time stamps of formats that keep them (format::stamps): an entry of user byte 0x21 in every
// fourth place holds the stamps of the three entries before it, 8 bytes each at bytes 1, 11 and
// 21: a creation (or access) and a modification stamp of 4 bytes, days since 1977-12-31 (2
// bytes), the hour and the minute in BCD. A label (user byte 0x20) holds its own at byte 24.
inline constexpr int stamp_slot_bytes = 8, stamp_bytes = 4, stamp_hour = 2, stamp_minute = 3;
inline constexpr int label_stamps = 24;
// The stamp slot of entry i, in the stamps entry of its four: nullptr where the format keeps no
// stamps, where i is that stamps entry, or where the fourth entry holds no stamps. The fourth
// entry of the last four may lie past maxdir, in the directory's blocks.
unsigned char* stamp_slot(image& im, int i);
const unsigned char* stamp_slot(const image& im, int i);
// Whether a BCD byte is a number 0 to `highest` (23 for an hour, 59 for a minute).
constexpr bool bcd_sound(unsigned char b, int highest)
{
    return (b >> 4) <= 9 && (b & 0x0F) <= 9 && (b >> 4) * 10 + (b & 0x0F) <= highest;
}

// The files of the directory. An entry whose user byte is 0-31 belongs to a file; 0xE5 is free;
// a label or date stamps that the format keeps is neither and names no blocks; any other user
// byte is neither, but the blocks it names still count as taken.
catalog read_directory(const image& im);

// "NAME.EXT" without the padding spaces, no dot when the extension is empty, and any byte outside
// 0x20-0x7E shown as '?'.
std::string display_name(const cpm_name& name);
// "U:NAME.EXT", as messages name a file.
std::string label(const file& f);

// The file's bytes, as its size and blocks say; the file must not be damaged.
std::vector<unsigned char> file_data(const image& im, const file& f);
// The same into `data`, whose room is kept for the next file.
void file_data(const image& im, const file& f, std::vector<unsigned char>& data);

// A name pattern [U:]NAME[.EXT] as CP/M matches it: case-insensitive, '?' any one byte, '*' the
// rest of its part; no dot means an empty extension, except "*" alone, which means "*.*". U is
// 0-31 or '*' (any user); without it, user 0. A pattern not of that form matches nothing.
struct pattern {
    bool valid;
    int user;                     // -1: any user
    cpm_name bytes;               // upper case, '?' matching any byte, padded with spaces
};
pattern parse_pattern(std::string_view text);
bool matches(const pattern& p, const file& f);
// Whether two names are alike to every pattern: the same but for the case of their letters and
// bit 7 of each byte, which carries attributes. A name from another system may be in lower case; a new name that is alike to
// a name its user has already would leave neither file to be picked alone.
bool names_alike(const cpm_name& a, const cpm_name& b);

// The files that match any of `count` patterns, in catalog order, each once; with no pattern,
// every file. `unmatched` is the first pattern that matches no file (then nothing is picked),
// or nullptr.
struct selection {
    std::vector<const file*> files;
    const char* unmatched;
};
selection select_files(const catalog& c, const char* const* patterns, int count);

}  // namespace disk
