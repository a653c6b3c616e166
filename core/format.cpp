// Reading diskdefs definitions into formats, and the built-in formats, whose one description is
// the shipped diskdefs file (compiled in as text by the build, and parsed by it into values).
#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <optional>
#include <span>

#include "builtin_diskdefs.h"
#include "disk.h"

namespace disk {

std::int64_t disk_shape::raw_bytes() const { return known() ? track_start(track_count()) : 0; }

std::int64_t track_image_bytes(const track_layout& t) { return std::int64_t{t.sectors} * (sector_header_bytes + t.bytes); }

std::int64_t frame_length(const disk_shape& shape)
{
    std::int64_t length = header_bytes;
    for (int k = 0; k < shape.track_count(); ++k) length += track_image_bytes(shape.layout(k));
    return length;
}

int disk_shape::track_at(std::int64_t off) const
{
    const std::int64_t first_bytes = std::int64_t{first.sectors} * first.bytes, rest_bytes = std::int64_t{track.sectors} * track.bytes;
    const std::int64_t lead = first_tracks * first_bytes;
    std::int64_t k = 0;
    if (off < lead) k = off / first_bytes;
    else if (off < lead + fill) return -1;
    else k = first_tracks + (off - lead - fill) / rest_bytes;
    return static_cast<int>(std::min<std::int64_t>(k, track_count()));
}

namespace {

// Limits of what a definition may say. A disk's image, and so its raw disk, is at most
// max_image_bytes, as every program reads and writes images.
constexpr int min_seclen = 128, min_blocksize = 1024, max_blocksize = 16384;
constexpr int max_blocks = 65536;                 // block numbers are at most 16 bits
constexpr int entry_bytes = 32, extent_bytes = 16384;
constexpr int max_cylinders = 82, max_heads = 2, max_track_sectors = 255, max_track0_bytes = 8192;
static_assert(max_image_bytes / min_blocksize <= max_blocks, "every block of a disk within the image limit has a 16-bit number");
// How the image limit reads in a message: "16 MiB".
std::string image_limit() { return std::to_string(max_image_bytes >> 20) + " MiB"; }

// What a definition has said so far. Fields of the format left 0 (or -1) were not given.
struct draft {
    format f;
    bool skew_given = false, skewtab_given = false;
    int skew = 0;
    std::vector<long long> skewtab;  // as written; checked against sectrk when the definition ends
    int shape_sectors = 0;           // d88:sectors
    recording density = recording::mfm;
    track_layout first;              // d88:system or d88:track0
    int first_tracks = 0;            // 0: neither given
    std::string_view first_keyword;  // the one given
    std::string_view needs_shape;    // a d88: keyword given that means nothing without a shape
    std::size_t numbers_given = 0, head_bytes_given = 0;  // values of d88:numbers, d88:headbytes
    std::vector<std::pair<std::string_view, int>> given;  // each keyword read, and its line
};

using values = std::span<const std::string_view>;
// Takes a keyword's values into the draft; says what is wrong with them, or nothing.
using value_reader = std::string (*)(draft&, values);

struct keyword {
    std::string_view name;
    std::size_t value_count;
    value_reader read;
    bool needs_shape = false;
    std::size_t most_values = 0;  // more than value_count: it takes from value_count to this many
};

std::string text(std::string_view word) { return std::string(word); }
std::string text(long long n) { return std::to_string(n); }

// A whole word as a non-negative number, read as strtol with base 0 reads it: 0x1F is hex and
// 017 octal. std::nullopt for anything else, a sign, a trailing character or an overflow.
std::optional<long long> number(std::string_view word, int base = 0)
{
    if (base == 0) {
        base = 10;
        if (word.size() > 1 && word[0] == '0') {
            const bool hex = word[1] == 'x' || word[1] == 'X';
            base = hex ? 16 : 8;
            word.remove_prefix(hex ? 2 : 1);
        }
    }
    unsigned long long n = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, n, base);
    if (word.empty() || error != std::errc{} || stop != end || n > LLONG_MAX) return std::nullopt;
    return static_cast<long long>(n);
}

// Reads `word` into `to` when it is a number from `low` to `high`.
template <class T>
std::string in_range(std::string_view word, long long low, long long high, T& to)
{
    const std::optional<long long> n = number(word);
    if (!n) return text(word) + " is not a number";
    if (*n < low || *n > high) return text(word) + " is not from " + text(low) + " to " + text(high);
    to = static_cast<T>(*n);
    return {};
}

std::string power_of_two(std::string_view word, int low, int high, int& to)
{
    int n = 0;
    if (std::string why = in_range(word, low, high, n); !why.empty()) return why;
    if ((n & (n - 1)) != 0) return text(word) + " is not a power of two";
    to = n;
    return {};
}

std::string count(std::string_view word, int& to) { return in_range(word, 1, INT_MAX, to); }

// Reads a count of the shape into `to` when it is from 1 to `most`, the most a D88 image holds;
// past that, says so (`what` names the count, "cylinders") and what to give instead: at most
// `most`, and for a larger disk `larger`.
std::string shape_count(std::string_view word, int most, std::string_view what, std::string_view larger, int& to)
{
    const std::optional<long long> n = number(word);
    if (n && *n > most)
        return text(word) + " is more than a D88 image holds (" + text(most) + " " + text(what) + "): give at most " +
               text(most) + ", and a larger disk " + text(larger);
    return in_range(word, 1, most, to);
}

std::optional<recording> density(std::string_view word)
{
    if (word == "mfm") return recording::mfm;
    if (word == "fm") return recording::fm;
    return std::nullopt;
}

// skewtab: comma-separated numbers, as many as sectrk (which may still follow).
std::string read_skewtab(draft& d, values v)
{
    d.skewtab.clear();
    d.skewtab_given = true;
    std::string_view rest = v[0];
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::optional<long long> n = number(item);
        if (!n && item.empty()) return "a value is empty";
        if (!n) return std::string(item).append(" is not a number");
        if (d.skewtab.size() >= static_cast<std::size_t>(max_image_bytes / min_seclen)) return "more values than any track has sectors";
        d.skewtab.push_back(*n);
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
}

// offset: a decimal number (cpmtools reads it with base 10) and a unit whose first letter
// counts: none bytes, K kibibytes, M mebibytes, T tracks, S sectors (trk, sec, KB and so on).
std::string read_offset(draft& d, values v)
{
    const std::string_view word = v[0];
    const std::size_t digits = std::min(word.find_first_not_of("0123456789"), word.size());
    const std::optional<long long> n = number(word.substr(0, digits), 10);
    const std::string_view unit = word.substr(digits);
    if (!n) return text(word) + " is not a number";
    if (unit.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
        return text(word) + " is not a number with a unit";
    // As cpmtools, tracks and sectors count only after seclen, tracks and sectrk are given.
    const bool geometry = d.f.seclen > 0 && d.f.tracks > 0 && d.f.sectrk > 0;
    long long scale = 1;
    switch (unit.empty() ? ' ' : unit[0]) {
    case ' ': break;
    case 'k': case 'K': scale = 1024; break;
    case 'm': case 'M': scale = 1024 * 1024; break;
    case 't': case 'T':
        if (!geometry) return "tracks as unit need seclen, tracks and sectrk before it";
        scale = static_cast<long long>(d.f.sectrk) * d.f.seclen;
        break;
    case 's': case 'S':
        if (!geometry) return "sectors as unit need seclen, tracks and sectrk before it";
        scale = d.f.seclen;
        break;
    default: return "unit " + text(unit) + " is not K, M, trk or sec";
    }
    if (*n > max_image_bytes / scale) return text(word) + " is past the " + image_limit() + " an image may take";
    d.f.offset = static_cast<std::int64_t>(*n * scale);
    return {};
}

std::string read_os(draft& d, values v)
{
    constexpr std::pair<std::string_view, os_kind> kinds[] = {
        {"2.2", os_kind::cpm22}, {"3", os_kind::cpm3}, {"isx", os_kind::isx}, {"p2dos", os_kind::p2dos}, {"zsys", os_kind::zsys}};
    for (const auto& [word, kind] : kinds)
        if (v[0] == word) {
            d.f.os = kind;
            return {};
        }
    return text(v[0]) + " is not 2.2, 3, isx, p2dos or zsys";
}

// The layout of the first tracks: SECTORS BYTES fm|mfm, for `tracks` of them.
std::string read_first_tracks(draft& d, values v, int tracks, std::string_view keyword)
{
    if (d.first_tracks > 0 && d.first_keyword != keyword) return "given together with " + text(d.first_keyword);
    track_layout t;
    if (std::string why = in_range(v[0], 1, max_track_sectors, t.sectors); !why.empty()) return "sectors " + why;
    if (std::string why = power_of_two(v[1], min_seclen, max_track0_bytes, t.bytes); !why.empty()) return "bytes " + why;
    const std::optional<recording> r = density(v[2]);
    if (!r) return text(v[2]) + " is not fm or mfm";
    t.density = *r;
    d.first = t;
    d.first_tracks = tracks;
    d.first_keyword = keyword;
    return {};
}

std::string read_track0(draft& d, values v) { return read_first_tracks(d, v, 1, "d88:track0"); }

// A byte of the sector headers for each side: one value for both, or side 0's and side 1's.
std::string read_sides(values v, std::array<int, 2>& to, std::size_t& given)
{
    std::array<int, 2> read{};
    for (std::size_t h = 0; h < v.size(); ++h)
        if (std::string why = in_range(v[h], 0, 255, read[h]); !why.empty()) return why;
    to = {read[0], v.size() > 1 ? read[1] : read[0]};
    given = v.size();
    return {};
}

std::string read_system(draft& d, values v)
{
    int tracks = 0;
    if (std::string why = in_range(v[0], 1, max_cylinders * max_heads, tracks); !why.empty()) return "tracks " + why;
    return read_first_tracks(d, v.subspan(1), tracks, "d88:system");
}

// Every keyword a definition may hold, with its number of values.
constexpr keyword keywords[] = {
    {"seclen", 1, [](draft& d, values v) { return power_of_two(v[0], min_seclen, max_blocksize, d.f.seclen); }},
    {"tracks", 1, [](draft& d, values v) { return count(v[0], d.f.tracks); }},
    {"sectrk", 1, [](draft& d, values v) { return count(v[0], d.f.sectrk); }},
    {"blocksize", 1, [](draft& d, values v) { return power_of_two(v[0], min_blocksize, max_blocksize, d.f.blocksize); }},
    {"maxdir", 1, [](draft& d, values v) { return count(v[0], d.f.maxdir); }},
    {"dirblks", 1, [](draft& d, values v) { return count(v[0], d.f.dirblks); }},
    {"skew", 1, [](draft& d, values v) {
         d.skew_given = true;
         return in_range(v[0], 0, INT_MAX, d.skew);
     }},
    {"skewtab", 1, read_skewtab},
    {"boottrk", 1, [](draft& d, values v) { return in_range(v[0], 0, INT_MAX, d.f.boottrk); }},
    {"bootsec", 1, [](draft& d, values v) { return in_range(v[0], 0, INT_MAX, d.f.bootsec); }},
    {"offset", 1, read_offset},
    {"os", 1, read_os},
    {"logicalextents", 1, [](draft& d, values v) {
         int n = 0;
         if (std::string why = power_of_two(v[0], 1, 16, n); !why.empty()) return why;
         d.f.logicalextents = n;
         return std::string();
     }},
    // cpmtools lays a disk of a libdsk format out by libdsk's geometry, which a definition does
    // not say: read as the definition says, it would be another disk than cpmtools reads.
    {"libdsk:format", 1, [](draft&, values) { return std::string("cpmtools lays the disk out by libdsk's geometry, not by this definition"); }},
    {"d88:cylinders", 1, [](draft& d, values v) {
         return shape_count(v[0], max_cylinders, "cylinders", "more sectors a track (d88:sectors)", d.f.shape.cylinders);
     }},
    {"d88:heads", 1, [](draft& d, values v) {
         return shape_count(v[0], max_heads, "heads", "more sectors a track (d88:sectors)", d.f.shape.heads);
     }},
    {"d88:sectors", 1, [](draft& d, values v) {
         return shape_count(v[0], max_track_sectors, "sectors a track", "more cylinders or heads", d.shape_sectors);
     }},
    {"d88:density", 1, [](draft& d, values v) {
         const std::optional<recording> r = density(v[0]);
         if (!r) return text(v[0]) + " is not fm or mfm";
         d.density = *r;
         return std::string();
     }, true},
    {"d88:track0", 3, read_track0, true},
    {"d88:system", 4, read_system, true},
    {"d88:numbers", 1, [](draft& d, values v) { return read_sides(v, d.f.shape.numbers, d.numbers_given); }, true, 2},
    {"d88:headbytes", 1, [](draft& d, values v) { return read_sides(v, d.f.shape.head_bytes, d.head_bytes_given); }, true, 2},
    {"d88:media", 1, [](draft& d, values v) { return in_range(v[0], 0, 255, d.f.shape.media); }, true},
    {"d88:blocks", 1, [](draft& d, values v) { return in_range(v[0], 1, max_blocks, d.f.allocation_limit); }, true},
    {"d88:length", 1, [](draft& d, values v) { return in_range(v[0], header_bytes, max_image_bytes, d.f.fixed_length); }, true},
};

const keyword* find_keyword(std::string_view word)
{
    for (const keyword& k : keywords)
        if (k.name == word) return &k;
    return nullptr;
}


// The words of a line, without its comment ('#' or ';' to the end of the line).
void words(std::string_view line, std::vector<std::string_view>& out)
{
    // Plain loops over the bytes, each byte looked up once in a table of what it is: the
    // string_view searches for one of several bytes try each byte against the set in turn.
    enum : unsigned char { in_word, blank, comment };
    static constexpr auto kind = [] {
        std::array<unsigned char, 256> table{};
        for (const unsigned char c : {' ', '\t', '\r', '\f', '\v'}) table[c] = blank;
        for (const unsigned char c : {'#', ';'}) table[c] = comment;
        return table;
    }();
    auto of = [&](std::size_t at) { return kind[static_cast<unsigned char>(line[at])]; };
    out.clear();
    std::size_t at = 0;
    while (at < line.size() && of(at) != comment) {
        if (of(at) == blank) {
            ++at;
            continue;
        }
        const std::size_t from = at;
        while (at < line.size() && of(at) == in_word) ++at;
        out.push_back(line.substr(from, at - from));
    }
}

// Where each logical sector of the file area lies on the shape: it must start a physical sector
// of seclen bytes. The first tracks hold `first`, every later one sectors of seclen bytes.
bool on_physical_sectors(const format& f)
{
    const disk_shape& s = f.shape;
    // The first tracks end at `lead`, the fill at `rest`, the raw view at `end`. Every track after
    // the fill holds sectors of seclen bytes, and every track's length is a whole number of its
    // sectors: a byte of the first tracks starts a sector of seclen bytes where theirs are of
    // that size and it lies a whole number of them from the start, a later byte where it lies a
    // whole number of them from the fill's end.
    const std::int64_t lead = s.fill_start(), rest = lead + s.fill, end = s.raw_bytes();
    const bool first_fit = s.first.bytes == f.seclen;
    auto starts_sector = [&](std::int64_t at) {
        if (at < lead) return first_fit && at % f.seclen == 0;
        return at >= rest && at < end && (at - rest) % f.seclen == 0;
    };
    for (std::int64_t n = f.system_sectors; n < f.file_area_end();) {
        // A whole logical track lies on the places base, base + seclen, ... in some order: all
        // start physical sectors when the first does, as every later one is seclen further on.
        if (n % f.sectrk == 0 && n + f.sectrk <= f.file_area_end()) {
            if (!starts_sector(f.offset + n * std::int64_t{f.seclen})) return false;
            n += f.sectrk;
            continue;
        }
        if (!starts_sector(f.sector_offset(n))) return false;
        ++n;
    }
    return true;
}

// cpmtools' skew table: each logical sector `skew` places after the one before, moved on to the
// next free place when that one is taken.
std::vector<int> skew_table(int sectrk, int skew)
{
    std::vector<int> table(sectrk);
    std::vector<bool> taken(sectrk);
    skew %= sectrk;
    for (int i = 0, j = 0; i < sectrk; ++i, j = (j + skew) % sectrk) {
        while (taken[j]) j = (j + 1) % sectrk;
        taken[j] = true;
        table[i] = j;
    }
    return table;
}

// What follows from a whole definition, and whether its parts fit together.
std::string finish(draft& d)
{
    format& f = d.f;
    for (const auto& [name, value] : {std::pair<const char*, int>{"seclen", f.seclen}, {"tracks", f.tracks}, {"sectrk", f.sectrk},
                                      {"blocksize", f.blocksize}, {"maxdir", f.maxdir}})
        if (value == 0) return text(name) + ": missing";
    if (f.boottrk < 0 && f.bootsec < 0) return "boottrk: missing (nor is bootsec given)";
    if (f.seclen > f.blocksize) return "seclen: larger than blocksize";

    // Both are at most INT_MAX, so their product fits; the byte count is checked before it is made.
    // The raw disk and an image header must fit in an image.
    constexpr long long room = max_image_bytes - header_bytes;
    const long long sectors = static_cast<long long>(f.tracks) * f.sectrk;
    constexpr std::string_view too_large = " an image may take: cpmtools reads a disk this large as a raw disk";
    if (sectors > room / f.seclen) return "tracks: the disk is larger than the " + image_limit() + text(too_large);
    const long long bytes = sectors * f.seclen;
    if (f.offset > room - bytes) return "offset: the disk ends past the " + image_limit() + text(too_large);
    if (f.offset % f.seclen != 0) return "offset: not a whole number of sectors";

    const long long system = f.bootsec >= 0 ? f.bootsec : static_cast<long long>(f.boottrk) * f.sectrk;
    if (system >= sectors) return f.bootsec >= 0 ? "bootsec: the system area takes the whole disk" : "boottrk: the system area takes the whole disk";
    f.system_sectors = static_cast<int>(system);
    f.blocks = static_cast<int>((sectors - system) * f.seclen / f.blocksize);

    const long long needed = (static_cast<long long>(f.maxdir) * entry_bytes + f.blocksize - 1) / f.blocksize;
    if (f.dirblks > 0 && f.dirblks < needed) return "dirblks: fewer than the " + text(needed) + " that maxdir needs";
    const long long dir_blocks = f.dirblks > 0 ? f.dirblks : needed;
    if (dir_blocks >= f.blocks) return f.dirblks > 0 ? "dirblks: the directory is larger than the disk" : "maxdir: the directory is larger than the disk";
    f.dir_blocks = static_cast<int>(dir_blocks);

    f.wide = f.blocks > 256;
    f.blocks_per_entry = f.wide ? 8 : 16;
    // Eight 16-bit numbers of 1,024-byte blocks hold half a logical extent: as cpmtools, an entry
    // is then one logical extent (EXM 0) that holds 64 records (records_per_entry).
    const int extents = std::max(1, f.blocks_per_entry * f.blocksize / extent_bytes);
    if (f.logicalextents > extents) return "logicalextents: more than the " + text(extents) + " an entry's blocks hold";
    f.exm = (f.logicalextents > 0 ? f.logicalextents : extents) - 1;
    f.sectors_per_block = f.blocksize / f.seclen;
    f.entries_per_sector = f.seclen / entry_bytes;

    if (d.skewtab_given) {
        if (d.skew_given) return "skewtab: given together with skew";
        if (d.skewtab.size() != static_cast<std::size_t>(f.sectrk))
            return "skewtab: " + text(static_cast<long long>(d.skewtab.size())) + " values for " + text(f.sectrk) + " sectors";
        std::vector<bool> taken(f.sectrk);
        for (const long long s : d.skewtab) {
            if (s >= f.sectrk) return "skewtab: " + text(s) + " is not below sectrk";
            if (taken[s]) return "skewtab: " + text(s) + " given twice";
            taken[s] = true;
        }
        f.skewtab.assign(d.skewtab.begin(), d.skewtab.end());
    } else {
        f.skewtab = skew_table(f.sectrk, d.skew);
    }

    if (f.allocation_limit > 0 && (f.allocation_limit <= f.dir_blocks || f.allocation_limit > f.blocks))
        return "d88:blocks: not above the directory's blocks and at most the disk's " + text(f.blocks);
    f.usable_blocks = f.allocation_limit > 0 ? f.allocation_limit : f.blocks;

    disk_shape& s = f.shape;
    const int shape_parts = (s.cylinders > 0) + (s.heads > 0) + (d.shape_sectors > 0);
    if (shape_parts == 0) {
        if (!d.needs_shape.empty()) return text(d.needs_shape) + ": needs d88:cylinders, d88:heads and d88:sectors";
        return {};
    }
    if (shape_parts < 3) {
        const char* missing = s.cylinders == 0 ? "d88:cylinders" : s.heads == 0 ? "d88:heads" : "d88:sectors";
        return text(missing) + ": missing (d88:cylinders, d88:heads and d88:sectors go together)";
    }
    s.track = {d.shape_sectors, f.seclen, d.density};
    s.first = d.first_tracks > 0 ? d.first : s.track;
    s.first_tracks = std::max(d.first_tracks, 1);
    if (s.first_tracks > s.track_count())
        return "d88:system: " + text(s.first_tracks) + " tracks, more than the shape's " + text(s.track_count());
    // A value for side 1 on a disk of one side would say nothing.
    for (const auto& [keyword, given] : {std::pair{"d88:numbers", d.numbers_given}, {"d88:headbytes", d.head_bytes_given}})
        if (given > static_cast<std::size_t>(s.heads)) return text(keyword) + ": a value for side 1, on a disk of one side";
    // A header numbers its sector in one byte. Side h's tracks are k = h, h + heads, ...: of the
    // first tracks' layout where h < first_tracks, of the others' where one of them lies at or
    // past first_tracks.
    for (int h = 0; h < s.heads; ++h) {
        const int last_of_side = s.track_count() - s.heads + h;
        const int most = std::max(h < s.first_tracks ? s.first.sectors : 0, last_of_side >= s.first_tracks ? s.track.sectors : 0);
        if (const int last = s.numbers[h] + most - 1; last > 255)
            return "d88:numbers: the sectors of side " + text(static_cast<long long>(h)) + " run to " + text(last) + ", past 255";
    }
    // System tracks hold the system area: the fill after them reaches where the file area begins.
    if (d.first_keyword == "d88:system") {
        const std::int64_t system_end = f.offset + std::int64_t{f.system_sectors} * f.seclen, lead = s.track_start(s.first_tracks);
        if (lead > system_end)
            return "d88:system: the tracks hold " + text(lead) + " bytes, more than the system area's " + text(system_end);
        s.fill = system_end - lead;
    }
    if (s.raw_bytes() < f.offset + bytes)
        return "d88:cylinders: the shape holds " + text(s.raw_bytes()) + " bytes, the disk needs " + text(f.offset + bytes) +
               ": give it more cylinders, heads or sectors";
    const std::int64_t length = frame_length(s);
    if (length > max_image_bytes)
        return "d88:cylinders: the shape's image takes " + text(length) + " bytes, past the " + image_limit() +
               " an image may take: give it fewer cylinders, heads or sectors (the disk needs " + text(f.offset + bytes) +
               " bytes)";
    // An image of the format is its frame's bytes: any other fixed length would make every disk
    // framed for the format, a new one too, one that the format refuses.
    if (f.fixed_length != 0 && f.fixed_length != length)
        return "d88:length: " + text(f.fixed_length) + " bytes, but the shape's image takes " + text(length) + ": give d88:length " +
               text(length) + " or leave it out";
    if (!on_physical_sectors(f))
        return text(d.first_tracks > 0 ? d.first_keyword : "d88:sectors") + ": a sector of the file area is not a physical sector of seclen bytes";
    return {};
}

format named(std::string_view name)
{
    format f;
    f.name = std::string(name);
    return f;
}

format_result refuse(std::string_view name, std::string reason) { return {format_status::bad, named(name), std::move(reason)}; }

std::string on_line(int line) { return " (line " + std::to_string(line) + ")"; }

// Where a definition that ends on line `end` goes wrong as a whole (finish's reason, which starts
// with a keyword): the last line that gives that keyword, or the definition's lines for one that
// is missing.
std::string where(const draft& d, std::string_view why, int from, int end)
{
    const std::string_view keyword = why.substr(0, why.find(": "));
    for (auto at = d.given.rbegin(); at != d.given.rend(); ++at)
        if (at->first == keyword) return on_line(at->second);
    return " (lines " + std::to_string(from) + "-" + std::to_string(end) + ")";
}


}  // namespace

format_result parse_format(std::string_view text, std::string_view name)
{
    draft d;
    d.f.name = std::string(name);
    d.given.reserve(16);
    bool inside = false;
    int line = 0, first_line = 0;
    std::vector<std::string_view> w;  // the words of a line, its room kept for the next
    w.reserve(8);
    for (std::size_t at = 0; at <= text.size();) {
        ++line;
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view whole = text.substr(at, end - at);
        at = end + 1;
        // Outside the definition asked for only a line that starts one matters.
        if (!inside) {
            std::size_t first = 0;
            while (first < whole.size() && (whole[first] == ' ' || whole[first] == '\t')) ++first;
            if (whole.compare(first, 7, "diskdef") != 0) continue;
        }
        words(whole, w);
        if (w.empty()) continue;
        if (!inside) {
            // The first definition of the name is the one; every other line is passed over.
            if (w[0] != "diskdef" || w.size() < 2 || w[1] != name) continue;
            if (w.size() > 2) return refuse(name, "diskdef: more than a name" + on_line(line));
            inside = true;
            first_line = line;
            continue;
        }
        if (w[0] == "diskdef") return refuse(name, "end: missing before the next diskdef" + on_line(line));
        if (w[0] == "end") {
            if (w.size() > 1) return refuse(name, "end: takes no value" + on_line(line));
            if (std::string why = finish(d); !why.empty()) return refuse(name, why + where(d, why, first_line, line));
            return {format_status::ok, std::move(d.f), {}};
        }
        const values v = values(w).subspan(1);
        const keyword* k = find_keyword(w[0]);
        if (!k) {
            // cpmtools skips a keyword it does not know when it has a value, and refuses a lone
            // word; a misspelt keyword of our own would silently lose what it says.
            if (v.empty()) return refuse(name, std::string(w[0]) + ": not a keyword" + on_line(line));
            if (w[0].starts_with("d88:")) return refuse(name, std::string(w[0]) + ": not a d88: keyword" + on_line(line));
            continue;
        }
        if (v.size() < k->value_count || v.size() > std::max(k->value_count, k->most_values)) {
            const std::string takes = k->most_values > k->value_count ? "one or two values"
                                      : k->value_count == 1          ? "one value"
                                                                     : std::to_string(k->value_count) + " values";
            return refuse(name, std::string(k->name) + ": takes " + takes + on_line(line));
        }
        if (std::string why = k->read(d, v); !why.empty()) return refuse(name, std::string(k->name) + ": " + why + on_line(line));
        if (k->needs_shape && d.needs_shape.empty()) d.needs_shape = k->name;
        d.given.emplace_back(k->name, line);
    }
    if (inside) return refuse(name, "end: missing at the end of the text");
    return {format_status::unknown, named(name), {}};
}

std::string_view builtin_diskdefs() { return builtin_diskdefs_text; }

const std::vector<format>& builtin_formats()
{
    static const std::vector<format> formats = builtin_format_values();
    return formats;
}

const format& default_format() { return builtin_formats().front(); }

std::size_t least_disk_bytes()
{
    static const auto bytes = static_cast<std::size_t>(frame_length(default_format().shape));
    return bytes;
}

std::vector<definition_start> definitions_in(std::string_view text)
{
    std::vector<definition_start> found;
    std::vector<std::string_view> w;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // Only a line whose first word starts with "diskdef" can start a definition: past what
        // words() takes for blanks.
        std::size_t first = 0;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
        while (first < line.size() && blank(line[first])) ++first;
        if (line.compare(first, 7, "diskdef") == 0) {
            words(line, w);
            auto named = [&](const definition_start& d) { return d.name == w[1]; };
            if (w.size() == 2 && w[0] == "diskdef" && std::none_of(found.begin(), found.end(), named))
                found.push_back({w[1], at});
        }
        at = end + 1;
    }
    return found;
}

std::vector<format> shaped_formats(std::string_view text)
{
    std::vector<format> shaped;
    // Each parsed from the line that starts it, so that the text is not read again from its
    // start for every name.
    for (const definition_start& d : definitions_in(text)) {
        format_result r = parse_format(text.substr(d.at), d.name);
        if (r.status == format_status::ok && r.value.shape.known()) shaped.push_back(std::move(r.value));
    }
    return shaped;
}

format_result find_format(std::string_view name, const std::string* local, const std::string* system)
{
    if (local) {
        format_result r = parse_format(*local, name);
        if (r.status == format_status::bad) r.reason = "diskdefs: " + r.reason;
        if (r.status != format_status::unknown) return r;
    }
    for (const format& f : builtin_formats())
        if (f.name == name) return {format_status::ok, f, {}};
    if (system) {
        format_result r = parse_format(*system, name);
        if (r.status == format_status::bad) r.reason = "/etc/cpmtools/diskdefs: " + r.reason;
        return r;
    }
    return {format_status::unknown, named(name), {}};
}

}  // namespace disk
