#include "diskdefs_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "default_disk.h"
#include "format.h"

namespace test {

namespace {

using namespace disk;

// The raw disk and an image's header fit in the image limit.
constexpr long max_disk_bytes = max_image_bytes - 688;

// Clearing the lowest set bit leaves 0 only for a power of two: 1024 & 1023 is 0, 1536 & 1535 is
// 1024. Zero would pass that test too, so low must be at least 1.
bool power_of_two(long n, long low, long high) { return n >= low && n <= high && (n & (n - 1)) == 0; }

// The name on the first line that starts with "diskdef", if any.
std::string first_name(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        // Without a final newline find gives npos; the minimum makes the line end with the text,
        // and the next start then lies past it and ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.starts_with("diskdef")) continue;
        line.remove_prefix(7);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        return std::string(line.substr(0, line.find_first_of(" \t\r\f\v#;")));
    }
    return {};
}

// Where physical sectors of seclen bytes start on the shape: its first tracks (one, or the system
// tracks), then, after the fill that brings the raw disk up to the file area, the other tracks,
// each of its sectors of its own size. Worked out here track by track, not through the shape's
// own arithmetic, so that the two are held against each other.
std::vector<bool> physical_starts(const format& f)
{
    std::vector<bool> starts(static_cast<std::size_t>(f.shape.raw_bytes() / 128 + 1));
    long at = 0;
    for (int k = 0; k < f.shape.track_count(); ++k) {
        if (k == f.shape.first_tracks) at += f.shape.fill;
        const track_layout& t = k < f.shape.first_tracks ? f.shape.first : f.shape.track;
        for (int s = 0; s < t.sectors; ++s, at += t.bytes)
            if (t.bytes == f.seclen && at % 128 == 0 && at / 128 < static_cast<long>(starts.size())) starts[static_cast<std::size_t>(at / 128)] = true;
    }
    if (f.shape.first_tracks == f.shape.track_count()) at += f.shape.fill;
    return at == f.shape.raw_bytes() ? starts : std::vector<bool>();
}

std::string check_format(const format& f)
{
    if (!power_of_two(f.blocksize, 1024, 16384) || !power_of_two(f.seclen, 128, f.blocksize)) return "block or sector size out of range";
    if (f.tracks <= 0 || f.sectrk <= 0 || f.maxdir <= 0) return "a count not above 0";
    const long sectors = f.logical_sectors(), disk_end = f.offset + sectors * f.seclen;
    if (f.offset < 0 || f.offset % f.seclen != 0 || disk_end > max_disk_bytes) return "offset or disk size out of range";

    if (static_cast<long>(f.skewtab.size()) != f.sectrk) return "skew table of the wrong size";
    std::vector<bool> seen(f.sectrk);
    for (const int s : f.skewtab) {
        if (s < 0 || s >= f.sectrk || seen[s]) return "skew table not a permutation";
        seen[s] = true;
    }

    const long system = f.bootsec >= 0 ? f.bootsec : long{f.boottrk} * f.sectrk;
    if (f.system_sectors != system || f.system_sectors < 0 || f.system_sectors >= sectors) return "system area wrong";
    if (f.sectors_per_block * f.seclen != f.blocksize || f.entries_per_sector * 32 != f.seclen) return "sectors per block or entries per sector wrong";
    if (f.file_area_end() > sectors || f.file_area_end() + f.sectors_per_block <= sectors) return "blocks are not as many as the file area holds";
    if (f.dir_blocks <= 0 || f.dir_blocks >= f.blocks || f.blocks > 65536) return "directory or block count out of range";
    if (long{f.dir_blocks} * f.blocksize < long{f.maxdir} * 32) return "directory too small for maxdir";
    if (f.wide != (f.blocks > 256) || f.blocks_per_entry != (f.wide ? 8 : 16)) return "block number width wrong";
    const int extents = f.exm + 1;
    if (!power_of_two(extents, 1, 16) || extents > std::max(1, f.blocks_per_entry * f.blocksize / 16384)) return "extent mask out of range";
    if (f.records_per_entry() > f.blocks_per_entry * (f.blocksize / 128) || f.records_per_entry() > extents * 128 || f.records_per_entry() < 64)
        return "records per entry out of range";
    if (f.usable_blocks <= f.dir_blocks || f.usable_blocks > f.blocks) return "usable blocks out of range";

    // Every block's sectors: inside the disk, no two at one place, and with a shape each on a
    // physical sector of its size.
    std::vector<bool> used(static_cast<std::size_t>(sectors));
    std::vector<bool> starts;
    if (f.shape.known()) {
        if (f.shape.cylinders > 82 || f.shape.heads < 1 || f.shape.heads > 2 || f.shape.track.bytes != f.seclen || f.shape.track.sectors < 1 ||
            f.shape.first.sectors < 1 || f.shape.first.bytes < 128)
            return "shape out of range";
        if (f.shape.raw_bytes() < disk_end) return "shape smaller than the disk";
        long image = 688;
        for (int k = 0; k < f.shape.track_count(); ++k) image += long{f.shape.layout(k).sectors} * (16 + f.shape.layout(k).bytes);
        if (image > max_image_bytes) return "shape's image past the image limit";
        if (f.fixed_length != 0 && f.fixed_length != image) return "fixed length not the shape's image";
        starts = physical_starts(f);
        if (starts.empty()) return "shape's raw view not its tracks and fill";
    } else if (f.allocation_limit != 0 || f.fixed_length != 0 || f.shape.media != 0) {
        return "d88: values without a shape";
    }
    for (int b = 0; b < f.blocks; ++b)
        for (int i = 0; i < f.sectors_per_block; ++i) {
            const long at = f.sector_offset(f.block_sector(b) + i);
            const std::string where = "block " + std::to_string(b) + " sector " + std::to_string(i);
            if (at < f.offset || at + f.seclen > disk_end || (at - f.offset) % f.seclen != 0) return where + " outside the disk";
            const long n = (at - f.offset) / f.seclen;
            if (used[n]) return where + " where another sector is";
            used[n] = true;
            if (!starts.empty() && (at % 128 != 0 || !starts[at / 128])) return where + " not on a physical sector of seclen bytes";
        }
    // Every track's sectors numbered within a header's byte, and head bytes that fit one; without
    // a shape, neither other than a disk's usual.
    const disk_shape& s = f.shape;
    for (int k = 0; k < s.track_count(); ++k)
        if (s.first_number(k) < 0 || s.first_number(k) + s.layout(k).sectors - 1 > 255 || s.head_byte(k) < 0 || s.head_byte(k) > 255)
            return "sector numbers or head bytes out of range";
    if (!s.known() && (s.numbers != std::array<int, 2>{1, 1} || s.head_bytes != std::array<int, 2>{0, 1}))
        return "d88: values without a shape";
    return {};
}

}  // namespace

std::string check_diskdefs_input(const unsigned char* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : {first_name(text), std::string("t"), std::string("d88cpm")}) {
        const format_result r = parse_format(text, name);
        const std::string who = "'" + name + "': ";
        // The name must come back whatever the status, even for a definition refused or not found.
        if (r.value.name != name) return who + "named otherwise";
        switch (r.status) {
        case format_status::ok:
            if (!r.reason.empty()) return who + "taken with a reason";
            if (std::string failure = check_format(r.value); !failure.empty()) return who + failure;
            break;
        case format_status::bad: {
            // The reason starts with the keyword, as "seclen: ...".
            const std::size_t colon = r.reason.find(": ");
            if (colon == std::string::npos || colon == 0 || r.reason.substr(0, colon).find(' ') != std::string::npos)
                return who + "refused without naming a keyword: " + r.reason;
            break;
        }
        case format_status::unknown:
            if (!r.reason.empty()) return who + "unknown with a reason";
            break;
        default: return who + "a status out of range";
        }
    }
    return {};
}

}  // namespace test
