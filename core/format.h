// What a CP/M disk is, as a diskdefs definition says it, and what follows from it: a disk as
// cpmtools addresses a raw disk file, and, where a definition gives one, the physical shape of
// the disk and what its D88 image holds (our own d88: keywords, which cpmtools skips: its
// tracks, their sector numbers and head bytes, the media byte, a fixed length, and the length
// of an image of the shape); the built-in formats; and where -f NAME finds a definition.
//
// Raw addressing: logical sector S of logical track T is at byte
//   offset + (T * sectrk + skewtab[S]) * seclen
// of the raw disk. The first system_sectors logical sectors (boottrk tracks, or bootsec sectors)
// are the system area; the file area follows, in blocks of blocksize bytes, the directory in the
// first dir_blocks of them.
//
// Definitions use cpmtools' diskdefs syntax: "diskdef NAME" ... "end", '#' and ';' comments,
// keywords seclen, tracks, sectrk, blocksize, maxdir, dirblks, skew, skewtab, boottrk, bootsec,
// offset, os, logicalextents; libdsk:format is refused (cpmtools then lays the disk out by
// libdsk's geometry); any other keyword is skipped, as cpmtools skips it. Our own:
//   d88:cylinders N  d88:heads N  d88:sectors N   the physical shape: N sectors of seclen bytes
//   d88:density fm|mfm                             their recording (default mfm)
//   d88:system TRACKS SECTORS BYTES fm|mfm         the system tracks, the first TRACKS tracks (in
//                                                   track-table order), of their own layout; the
//                                                   raw disk has fill after them up to the file
//                                                   area
//   d88:track0 SECTORS BYTES fm|mfm                a first track (cylinder 0, head 0) of its own,
//                                                   the next track directly after it
//   d88:numbers FIRST [FIRST1]                      the number of each track's first sector, on
//                                                   side 0 and side 1 (one value: on both sides);
//                                                   default 1, a track's sectors 1 to N
//   d88:headbytes HEAD [HEAD1]                      the head byte of the sector headers on side 0
//                                                   and side 1 (one value: on both sides); default
//                                                   the side's number
//   d88:media 0xNN                                  the media byte of a new image (default 0x00)
//   d88:blocks N                                    blocks at or above N are never allocated
//   d88:length N                                    an image is the first N bytes of its file,
//                                                   with a whole track table, whatever its size
//                                                   field says (the default disk's frame); N
//                                                   is the length of the shape's image
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace disk {

enum class os_kind { cpm22, cpm3, isx, p2dos, zsys };
enum class recording { mfm, fm };

// One physical track: `sectors` sectors, each of `bytes` data bytes (numbered as its side's
// are: disk_shape).
struct track_layout {
    int sectors = 0, bytes = 0;
    recording density = recording::mfm;
    friend bool operator==(const track_layout&, const track_layout&) = default;
};

// The physical disk. cylinders 0: the definition gives none (a cpmtools definition), and the
// image's own tracks are taken as they are.
//
// The sectors of a track of side h are numbered numbers[h] on, in its sector headers, which
// carry the head byte head_bytes[h]: 1 on and the side's number, unless the definition says
// otherwise (a Kaypro 4 numbers side 0 from 0 and side 1 from 10, and says head 0 on both).
//
// Its raw view holds its tracks' data in track-table order, but for `fill` bytes after the first
// tracks, which no track holds: system tracks (d88:system) smaller than the system area leave
// the rest of it as fill, so that the file area begins where the format says (a QX-10's four
// system tracks of 16 x 256 bytes are followed by 4,096 bytes of fill, up to byte 20,480).
struct disk_shape {
    int cylinders = 0, heads = 0;
    track_layout track;  // every track but the first ones
    track_layout first;  // the first first_tracks tracks: `track` unless the definition gives one
    unsigned char media = 0x00;
    int first_tracks = 1;
    std::int64_t fill = 0;
    std::array<int, 2> numbers{1, 1};
    std::array<int, 2> head_bytes{0, 1};

    bool known() const { return cylinders > 0; }
    // The side of physical track k; the number of its first sector, and the head byte of its headers.
    std::size_t side(int k) const { return heads > 1 ? static_cast<std::size_t>(k % 2) : 0; }
    int first_number(int k) const { return numbers[side(k)]; }
    int head_byte(int k) const { return head_bytes[side(k)]; }
    int track_count() const { return cylinders * heads; }
    // Physical track k (0: cylinder 0 head 0, then in track-table order).
    const track_layout& layout(int k) const { return k < first_tracks ? first : track; }
    // Data bytes of physical track k.
    std::int64_t track_bytes(int k) const { return std::int64_t{layout(k).sectors} * layout(k).bytes; }
    // The raw-view byte where physical track k starts (track_count(): the raw view's end).
    std::int64_t track_start(int k) const
    {
        const std::int64_t first_bytes = std::int64_t{first.sectors} * first.bytes, rest_bytes = std::int64_t{track.sectors} * track.bytes;
        return k < first_tracks ? k * first_bytes : first_tracks * first_bytes + fill + (k - first_tracks) * rest_bytes;
    }
    friend bool operator==(const disk_shape&, const disk_shape&) = default;
    // The raw-view byte where the fill starts: the end of the first tracks.
    std::int64_t fill_start() const { return track_start(first_tracks) - fill; }
    // The track that holds raw-view byte `off`: -1 in the fill, track_count() past the end.
    int track_at(std::int64_t off) const;
    // Data bytes of the whole disk, the fill with them: the length of its raw view.
    std::int64_t raw_bytes() const;
};

struct format {
    std::string name;

    // As the definition says.
    int seclen = 0, tracks = 0, sectrk = 0, blocksize = 0, maxdir = 0;
    int dirblks = 0;             // 0: as many as maxdir entries need
    int boottrk = -1, bootsec = -1;
    std::vector<int> skewtab;    // physical place (0-based) of logical sector S in its track
    std::int64_t offset = 0;             // bytes of the raw disk before logical track 0
    os_kind os = os_kind::cpm22;
    int logicalextents = 0;      // 0: as the block size and block-number width give
    disk_shape shape;
    int allocation_limit = 0;    // 0: every block may be allocated
    std::int64_t fixed_length = 0;       // d88:length; 0 for none

    // What follows, computed once by the parser.
    int system_sectors = 0;      // logical sectors before the file area
    int blocks = 0;              // blocks in the file area (cpmtools' DSM + 1)
    int dir_blocks = 0;          // blocks 0 to dir_blocks - 1 hold the directory
    int sectors_per_block = 0;
    int entries_per_sector = 0;
    bool wide = false;           // 16-bit block numbers (more than 256 blocks)
    int blocks_per_entry = 0;    // 8 or 16
    int exm = 0;                 // extent mask: logical extents per entry, less one
    int usable_blocks = 0;       // blocks below this may be allocated (every block is read)

    // Raw-disk byte offset of logical sector n (counted from logical track 0, sector 0).
    std::int64_t sector_offset(std::int64_t n) const { return offset + (n / sectrk * sectrk + skewtab[n % sectrk]) * std::int64_t{seclen}; }
    // Logical sector number of the first sector of block b.
    std::int64_t block_sector(int b) const { return system_sectors + std::int64_t{b} * sectors_per_block; }
    // Logical sectors the format addresses: its whole raw disk.
    std::int64_t logical_sectors() const { return std::int64_t{tracks} * sectrk; }
    // Logical sectors of the file area that blocks cover.
    std::int64_t file_area_end() const { return block_sector(blocks); }
    // Records per directory entry: (exm + 1) logical extents of 128 records, or what its blocks
    // hold when that is less (eight 16-bit numbers of 1K blocks: 64 records, half an extent).
    int records_per_entry() const { return std::min((exm + 1) * 128, blocks_per_entry * (blocksize / 128)); }
    // Whether os 3, p2dos and zsys keep labels and date stamps in the directory (user bytes
    // 0x20 and 0x21).
    bool stamps() const { return os == os_kind::cpm3 || os == os_kind::p2dos || os == os_kind::zsys; }
    friend bool operator==(const format&, const format&) = default;
};

// The bytes one track of `t` takes in a D88 image: each sector's header and its data.
std::int64_t track_image_bytes(const track_layout& t);
// The length of a D88 image of the shape: its header and every track's sector records.
std::int64_t frame_length(const disk_shape& shape);

// Why a definition was not taken.
enum class format_status { ok, unknown, bad };
struct format_result {
    format_status status;
    format value;
    std::string reason;  // for bad: what is wrong, naming the keyword
};

// Finds definition `name` in diskdefs text and checks it. unknown: no definition of that name.
format_result parse_format(std::string_view text, std::string_view name);

// The built-in formats, in the order they are tried on an image without -f: every definition
// of the shipped diskdefs file, in its order (d88cpm, x1, fm7, qx10, ibm-3740), parsed when the
// programs are built (builtin_format_values), not when they start.
const std::vector<format>& builtin_formats();
// The built-in formats as parse_format makes them from builtin_diskdefs(): source made by the
// build (tools/builtin_formats_gen.cpp).
std::vector<format> builtin_format_values();
const format& default_format();  // d88cpm
// The bytes a reader takes of a disk at least, whatever its header says: the default disk's
// image, so that one is read in one piece.
std::size_t least_disk_bytes();
std::string_view builtin_diskdefs();

// Where each definition of diskdefs text starts, in the order of the text, the first of each
// name: the line "diskdef NAME" at byte `at`. Whether it parses is not asked.
struct definition_start {
    std::string_view name;
    std::size_t at;
};
std::vector<definition_start> definitions_in(std::string_view text);

// The definitions in diskdefs text that give a shape (d88:cylinders and the rest), in the
// order of the text, the first of each name; those that do not parse are passed over. Those of
// ./diskdefs, with the built-in formats, are the formats an image given without -f may be
// found to be.
std::vector<format> shaped_formats(std::string_view text);

// -f NAME: the text of ./diskdefs (`local`), then the built-in formats, then the text of
// /etc/cpmtools/diskdefs (`system`), each null where there is no such file or it cannot be
// read. The first that defines the name decides, ok or bad; a bad reason starts with that
// file's name.
format_result find_format(std::string_view name, const std::string* local, const std::string* system);

}  // namespace disk
