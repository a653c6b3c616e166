// The diskdefs parser and the built-in formats: what follows from a definition, what is refused,
// where -f looks, and cpmtools putting every sector where the format says it lies.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diskdefs.h"
#include "default_disk.h"
#include "format.h"
#include "support.h"

using namespace disk;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it when the object goes away.
struct scratch {
    fs::path path;
    scratch()
    {
        std::string name = (fs::temp_directory_path() / "formattest.XXXXXX").string();
        if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~scratch() { fs::remove_all(path); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
};

void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The current folder for as long as the object lives.
struct inside {
    fs::path was = fs::current_path();
    explicit inside(const fs::path& dir) { fs::current_path(dir); }
    ~inside() { fs::current_path(was); }
};

// Definition t of these lines.
std::string def(const std::string& body) { return "diskdef t\n" + body + "\nend\n"; }

// 80 tracks of 16 sectors of 256 bytes, two system tracks, 2K blocks, 128 entries.
const std::string plain = "seclen 256\ntracks 80\nsectrk 16\nblocksize 2048\nmaxdir 128\nboottrk 2\n";
const std::string shape80 = "d88:cylinders 80\nd88:heads 1\nd88:sectors 16\n";
// 77 cylinders of two sides of 26 sectors of 256 bytes, but a first track of 26 FM sectors of
// 128 bytes, which the format passes over with its offset.
const std::string past_fm_track0 = "seclen 256\ntracks 153\nsectrk 26\nblocksize 2048\nmaxdir 128\nboottrk 1\noffset 3328\n"
                                   "d88:cylinders 77\nd88:heads 2\nd88:sectors 26\nd88:track0 26 128 fm";

format parsed(const std::string& text, const std::string& name = "t")
{
    const format_result r = parse_format(text, name);
    EXPECT_EQ(r.status, format_status::ok) << r.reason << "\n" << text;
    return r.value;
}

// The order the README gives for the shipped file's definitions, which it alone decides.
constexpr const char* builtin_names[] = {"d88cpm", "x1", "fm7", "qx10", "ibm-3740"};

// Definitions and what follows from them; cpmtools is held to the same rows below.
struct derived_row {
    const char* what;
    std::string body;
    int system_sectors, blocks, dir_blocks, exm;
    bool wide;
    long offset;
    int usable_blocks;
};

const std::vector<derived_row>& derived_rows()
{
    static const std::vector<derived_row> rows = {
        {"the default disk's numbers", plain, 32, 156, 2, 1, false, 0, 156},
        {"two heads, 16-bit block numbers",
         "seclen 512\ntracks 160\nsectrk 9\nblocksize 2048\nmaxdir 128\nboottrk 2\nd88:cylinders 80\nd88:heads 2\nd88:sectors 9", 18, 355, 2, 0,
         true, 0, 355},
        {"256 blocks keep 8-bit numbers", "seclen 256\ntracks 130\nsectrk 16\nblocksize 2048\nmaxdir 64\nboottrk 2", 32, 256, 1, 1, false, 0, 256},
        {"4K blocks: EXM 3", "seclen 256\ntracks 80\nsectrk 16\nblocksize 4096\nmaxdir 128\nboottrk 2", 32, 78, 1, 3, false, 0, 78},
        {"16K blocks: EXM 15", "seclen 512\ntracks 160\nsectrk 36\nblocksize 16384\nmaxdir 512\nboottrk 2", 72, 177, 1, 15, false, 0, 177},
        {"logicalextents 1: EXM 0", plain + "logicalextents 1", 32, 156, 2, 0, false, 0, 156},
        {"dirblks beyond what maxdir needs", plain + "maxdir 64\ndirblks 3", 32, 156, 3, 1, false, 0, 156},
        {"bootsec over boottrk", plain + "bootsec 5", 5, 159, 2, 1, false, 0, 159},
        {"skew 3", plain + "skew 3", 32, 156, 2, 1, false, 0, 156},
        {"skewtab", plain + "skewtab 0,2,4,6,8,10,12,14,1,3,5,7,9,11,13,15", 32, 156, 2, 1, false, 0, 156},
        {"offset in bytes", plain + "offset 1024", 32, 156, 2, 1, false, 1024, 156},
        {"offset in K", plain + "offset 4K", 32, 156, 2, 1, false, 4096, 156},
        {"offset in M", "seclen 512\ntracks 160\nsectrk 18\nblocksize 2048\nmaxdir 128\nboottrk 2\noffset 1M", 36, 711, 2, 0, true, 1 << 20, 711},
        {"offset in tracks", plain + "offset 2trk", 32, 156, 2, 1, false, 8192, 156},
        {"offset in sectors", plain + "offset 3sec", 32, 156, 2, 1, false, 768, 156},
        {"a logical track of a whole cylinder, skewed",
         "seclen 512\ntracks 40\nsectrk 20\nblocksize 2048\nmaxdir 128\nskew 3\nboottrk 1\nd88:cylinders 40\nd88:heads 2\nd88:sectors 10", 20, 195,
         2, 1, false, 0, 195},
        {"past a first track of 26 FM sectors of 128 bytes", past_fm_track0, 26, 494, 2, 0, true, 3328, 494},
        {"d88:blocks", plain + shape80 + "d88:blocks 100", 32, 156, 2, 1, false, 0, 100},
    };
    return rows;
}

}  // namespace

// The built-in formats are made at build time from the shipped text: each is, field by field,
// what parsing that text gives now.
TEST(BuiltinFormats, EveryOneParsesInOrder)
{
    ASSERT_EQ(builtin_formats().size(), std::size(builtin_names));
    for (std::size_t i = 0; i < std::size(builtin_names); ++i) {
        const format_result r = parse_format(builtin_diskdefs(), builtin_names[i]);
        EXPECT_EQ(r.status, format_status::ok) << builtin_names[i] << ": " << r.reason;
        EXPECT_EQ(builtin_formats()[i].name, builtin_names[i]);
        EXPECT_TRUE(builtin_formats()[i].shape.known()) << builtin_names[i];
        EXPECT_TRUE(builtin_formats()[i] == r.value) << builtin_names[i];
        EXPECT_EQ(builtin_formats()[i].skewtab, r.value.skewtab) << builtin_names[i];
        EXPECT_TRUE(builtin_formats()[i].shape == r.value.shape) << builtin_names[i];
    }
    EXPECT_EQ(&default_format(), &builtin_formats()[0]);
}

// The tests' constants of the default disk are its definition's values, which the core alone reads.
TEST(BuiltinFormats, TheDefaultDiskIsTheTestsConstants)
{
    const format& f = default_format();
    EXPECT_EQ(f.shape.cylinders * f.shape.heads, tracks);
    EXPECT_EQ(f.sectrk, sectors_per_track);
    EXPECT_EQ(f.seclen, sector_bytes);
    EXPECT_EQ(f.blocksize, block_bytes);
    EXPECT_EQ(f.system_sectors, system_sectors);
    EXPECT_EQ(f.maxdir, directory_entries);
    EXPECT_EQ(f.dir_blocks, first_file_block);
    EXPECT_EQ(f.usable_blocks, blocks);
    EXPECT_EQ(f.records_per_entry(), records_per_entry);
    EXPECT_EQ(f.shape.media, media_type);
    EXPECT_EQ(frame_length(f.shape), image_bytes);
    EXPECT_EQ(least_disk_bytes(), static_cast<std::size_t>(image_bytes));
    EXPECT_EQ(f.shape.raw_bytes(), raw_bytes);
}

TEST(BuiltinFormats, DerivedValuesAndShapes)
{
    const struct {
        const char* name;
        int system_sectors, blocks, dir_blocks, exm, usable_blocks;
        int cylinders, heads, sectors;
        recording density;
        int media;
        long raw_bytes, fixed_length;
        int first_tracks = 1, first_sectors = 0, first_bytes = 0;  // 0: the first tracks are as the rest
        long fill = 0;
    } rows[] = {
        {"d88cpm", 32, 156, 2, 1, 155, 80, 1, 16, recording::mfm, 0x10, 327680, 348848},
        {"x1", 64, 152, 1, 1, 152, 40, 2, 16, recording::mfm, 0x00, 327680, 0},
        {"fm7", 64, 152, 2, 1, 152, 40, 2, 16, recording::mfm, 0x00, 327680, 0},
        // Cylinders 0 and 1 of 16 x 256 bytes; 4,096 bytes of fill up to the file area at 20,480.
        {"qx10", 40, 190, 2, 1, 190, 40, 2, 10, recording::mfm, 0x00, 409600, 0, 4, 16, 256, 4096},
        {"ibm-3740", 52, 243, 2, 0, 243, 77, 1, 26, recording::fm, 0x20, 256256, 0},
    };
    for (const auto& row : rows) {
        const format f = parsed(std::string(builtin_diskdefs()), row.name);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(f.system_sectors, row.system_sectors);
        EXPECT_EQ(f.blocks, row.blocks);
        EXPECT_EQ(f.dir_blocks, row.dir_blocks);
        EXPECT_EQ(f.exm, row.exm);
        EXPECT_EQ(f.usable_blocks, row.usable_blocks);
        EXPECT_EQ(f.shape.cylinders, row.cylinders);
        EXPECT_EQ(f.shape.heads, row.heads);
        const track_layout track{row.sectors, f.seclen, row.density};
        EXPECT_EQ(f.shape.track, track);
        const track_layout first = row.first_sectors ? track_layout{row.first_sectors, row.first_bytes, row.density} : track;
        EXPECT_EQ(f.shape.first, first);
        EXPECT_EQ(f.shape.first_tracks, row.first_tracks);
        EXPECT_EQ(f.shape.fill, row.fill);
        EXPECT_EQ(f.shape.media, row.media);
        EXPECT_EQ(f.shape.raw_bytes(), row.raw_bytes);
        EXPECT_EQ(f.fixed_length, row.fixed_length);
    }
}

TEST(ParseFormat, DerivedValues)
{
    for (const derived_row& row : derived_rows()) {
        SCOPED_TRACE(row.what);
        const format f = parsed(def(row.body));
        EXPECT_EQ(f.system_sectors, row.system_sectors);
        EXPECT_EQ(f.blocks, row.blocks);
        EXPECT_EQ(f.dir_blocks, row.dir_blocks);
        EXPECT_EQ(f.exm, row.exm);
        EXPECT_EQ(f.wide, row.wide);
        EXPECT_EQ(f.blocks_per_entry, row.wide ? 8 : 16);
        EXPECT_EQ(f.offset, row.offset);
        EXPECT_EQ(f.usable_blocks, row.usable_blocks);
    }
}

// 1K blocks numbered in 16 bits (cpmtools' td143ssdd8): an entry's eight blocks hold 64 records,
// half a logical extent, so each entry is one logical extent (EXM 0), full at RC 64.
TEST(ParseFormat, SixteenBitNumbersOfOneKilobyteBlocks)
{
    const format f = parsed(def("seclen 512\ntracks 77\nsectrk 9\nblocksize 1024\nmaxdir 64\nskew 0\nboottrk 0\nos 2.2"));
    EXPECT_EQ(f.blocks, 346);
    EXPECT_TRUE(f.wide);
    EXPECT_EQ(f.blocks_per_entry, 8);
    EXPECT_EQ(f.exm, 0);
    EXPECT_EQ(f.records_per_entry(), 64);
    const entry_geometry g{f.blocksize, f.records_per_entry(), f.exm};
    EXPECT_EQ(g.blocks_per_entry(), 8);
    // A file of 20,000 bytes: 157 records in three entries of 64, 64 and 29.
    const file_shape shape = shape_of(20000, g);
    EXPECT_EQ(shape.entries, 3);
    EXPECT_EQ(entry_records(shape, 1, g), 64);
    EXPECT_EQ(extent_of(0, 64, g), (extent{0, 64}));
    EXPECT_EQ(extent_of(1, 64, g), (extent{1, 64}));
    EXPECT_EQ(extent_of(2, entry_records(shape, 2, g), g), (extent{2, 29}));
    EXPECT_EQ(slot_offset(1, 3, g), 11 * 1024);
}

TEST(ParseFormat, FirstTrackOfItsOwn)
{
    const format f = parsed(def(past_fm_track0));
    EXPECT_EQ(f.shape.first, (track_layout{26, 128, recording::fm}));
    EXPECT_EQ(f.shape.track, (track_layout{26, 256, recording::mfm}));
    EXPECT_EQ(f.shape.raw_bytes(), 3328 + 153L * 26 * 256);
    EXPECT_EQ(f.sector_offset(f.system_sectors), 3328 + 26 * 256);
}

// System tracks of their own: in the raw disk their sectors, then fill up to the file area,
// which begins on the first track after them.
TEST(ParseFormat, SystemTracksOfTheirOwn)
{
    const format f = parsed(def("seclen 512\ntracks 40\nsectrk 20\nblocksize 2048\nmaxdir 128\nboottrk 2\n"
                                "d88:cylinders 40\nd88:heads 2\nd88:sectors 10\nd88:system 4 16 256 fm"));
    EXPECT_EQ(f.shape.first_tracks, 4);
    EXPECT_EQ(f.shape.first, (track_layout{16, 256, recording::fm}));
    EXPECT_EQ(f.shape.fill, 4096);
    EXPECT_EQ(f.shape.raw_bytes(), 409600);
    for (const auto& [k, start] : {std::pair{0, 0L}, {3, 3 * 4096L}, {4, 20480L}, {79, 20480 + 75 * 5120L}, {80, 409600L}})
        EXPECT_EQ(f.shape.track_start(k), start) << k;
    for (const auto& [at, k] : {std::pair{0L, 0}, {16383L, 3}, {16384L, -1}, {20479L, -1}, {20480L, 4}, {409599L, 79}, {409600L, 80}})
        EXPECT_EQ(f.shape.track_at(at), k) << at;
    EXPECT_EQ(f.sector_offset(f.system_sectors), 20480);
    // One system track that holds the whole system area: no fill; d88:track0 never has any.
    const std::string one = "seclen 256\ntracks 80\nsectrk 16\nblocksize 2048\nmaxdir 64\nboottrk 1\n"
                            "d88:cylinders 81\nd88:heads 1\nd88:sectors 16\n";
    EXPECT_EQ(parsed(def(one + "d88:system 1 16 256 mfm")).shape.fill, 0);
    EXPECT_EQ(parsed(def(one + "d88:system 1 16 128 mfm")).shape.fill, 2048);
    EXPECT_EQ(parsed(def(one + "d88:track0 16 128 mfm")).shape.fill, 0);
}

// How a disk numbers its sectors and which head byte their headers carry, for each side: 1 on
// and the side's number unless the definition says otherwise; one value says it of both sides.
TEST(ParseFormat, SectorNumbersAndHeadBytesOfEachSide)
{
    const std::string kaypro4 = "seclen 512\ntracks 80\nsectrk 10\nblocksize 2048\nmaxdir 64\ndirblks 2\nboottrk 1\n"
                                "d88:cylinders 40\nd88:heads 2\nd88:sectors 10\n";
    const struct {
        const char* what;
        std::string body;
        std::array<int, 2> numbers, head_bytes;
    } rows[] = {
        {"neither given", kaypro4, {1, 1}, {0, 1}},
        {"a Kaypro 4", kaypro4 + "d88:numbers 0 10\nd88:headbytes 0", {0, 10}, {0, 0}},
        {"one value for both sides", kaypro4 + "d88:numbers 0\nd88:headbytes 0x10", {0, 0}, {16, 16}},
        {"one side", plain + shape80 + "d88:numbers 0\nd88:headbytes 1", {0, 0}, {1, 1}},
        {"a track numbered up to 255", plain + shape80 + "d88:numbers 240", {240, 240}, {0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const format f = parsed(def(row.body));
        EXPECT_EQ(f.shape.numbers, row.numbers);
        EXPECT_EQ(f.shape.head_bytes, row.head_bytes);
    }
    for (const format& f : builtin_formats()) {
        EXPECT_EQ(f.shape.numbers, (std::array<int, 2>{1, 1})) << f.name;
        EXPECT_EQ(f.shape.head_bytes, (std::array<int, 2>{0, 1})) << f.name;
    }
}

TEST(ParseFormat, SkewTablesAsCpmtoolsBuildsThem)
{
    const struct {
        int sectrk, skew;
        std::vector<int> table;
    } rows[] = {
        {4, 0, {0, 1, 2, 3}},
        {4, 1, {0, 1, 2, 3}},
        {16, 3, {0, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13}},
        {10, 2, {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}},  // back to a taken place: on to the next free one
        {26, 6, {0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20, 1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9, 15, 21}},
    };
    for (const auto& row : rows) {
        const format f = parsed(def("seclen 256\ntracks 80\nblocksize 2048\nmaxdir 64\nboottrk 2\nsectrk " + std::to_string(row.sectrk) +
                                    "\nskew " + std::to_string(row.skew)));
        EXPECT_EQ(f.skewtab, row.table) << row.sectrk << " sectors, skew " << row.skew;
    }
    EXPECT_EQ(parsed(def(plain + "skewtab 15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0")).skewtab,
              (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(ParseFormat, RefusesNamingTheKeyword)
{
    auto without = [](const std::string& keyword) {
        std::string body = plain;
        body.erase(body.find(keyword), body.find('\n', body.find(keyword)) + 1 - body.find(keyword));
        return def(body);
    };
    auto with = [](const std::string& lines) { return def(plain + lines); };
    const struct {
        std::string text;
        const char* keyword;
    } rows[] = {
        // Values as they are read.
        {with("seclen 300"), "seclen"},
        {with("seclen 64"), "seclen"},
        {with("seclen"), "seclen"},
        {with("seclen 256 512"), "seclen"},
        {with("blocksize 512"), "blocksize"},
        {with("blocksize 3072"), "blocksize"},
        {with("blocksize 32768"), "blocksize"},
        {with("tracks 0"), "tracks"},
        {with("tracks -1"), "tracks"},
        {with("tracks +80"), "tracks"},
        {with("tracks 80x"), "tracks"},
        {with("tracks 080"), "tracks"},  // octal stops at 8, where cpmtools would read 0
        {with("tracks 0x"), "tracks"},
        {with("tracks 99999999999999999999"), "tracks"},
        {with("sectrk 0"), "sectrk"},
        {with("maxdir 0"), "maxdir"},
        {with("boottrk -1"), "boottrk"},
        {with("skew -1"), "skew"},
        {with("os 2.2x"), "os"},
        {with("os 1"), "os"},
        {with("logicalextents 3"), "logicalextents"},
        {with("logicalextents 32"), "logicalextents"},
        {with("logicalextents 4"), "logicalextents"},  // an entry's 16 blocks of 2K hold 2
        // 16-bit numbers of 1K blocks: an entry's eight hold half a logical extent.
        {def("seclen 256\ntracks 160\nsectrk 16\nblocksize 1024\nmaxdir 128\nboottrk 2\nlogicalextents 2"), "logicalextents"},
        // cpmtools lays the disk out by libdsk's geometry.
        {with("libdsk:format pcw180"), "libdsk:format"},
        {with("offset 2x"), "offset"},
        {with("offset 0x400"), "offset"},  // cpmtools reads offset in decimal and 'x' as a unit
        {with("offset 1K5"), "offset"},
        {with("offset 100"), "offset"},  // not a whole number of 256-byte sectors
        {with("offset 65M"), "offset"},
        {with("offset 64M"), "offset"},
        {with("offset 16M"), "offset"},  // the disk would end past the 16 MiB of an image
        {with("offset 16383K"), "offset"},  // and so would the image, with its header
        // Tracks and sectors count only after seclen, tracks and sectrk, as in cpmtools.
        {"diskdef t\noffset 2trk\n" + plain + "end\n", "offset"},
        {"diskdef t\nseclen 256\nsectrk 16\noffset 2trk\n" + plain + "end\n", "offset"},
        {"diskdef t\nseclen 256\nsectrk 16\noffset 3sec\n" + plain + "end\n", "offset"},
        {with("frobnicate"), "frobnicate"},
        {with("d88:cylinder 80"), "d88:cylinder"},
        // The whole definition.
        {without("seclen"), "seclen"},
        {without("tracks"), "tracks"},
        {without("sectrk"), "sectrk"},
        {without("blocksize"), "blocksize"},
        {without("maxdir"), "maxdir"},
        {without("boottrk"), "boottrk"},
        {with("seclen 4096"), "seclen"},
        {with("tracks 100000"), "tracks"},
        {with("tracks 4096"), "tracks"},  // 16 MiB: no room for an image's header
        {with("tracks 2147483647\nsectrk 2147483647"), "tracks"},
        {with("boottrk 80"), "boottrk"},
        {with("bootsec 1280"), "bootsec"},
        {with("dirblks 1"), "dirblks"},
        {with("dirblks 156"), "dirblks"},
        {with("maxdir 9984"), "maxdir"},  // 156 blocks of directory: the whole disk
        {with("skewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14"), "skewtab"},
        {with("skewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0"), "skewtab"},
        {with("skewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,14"), "skewtab"},
        {with("skewtab 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"), "skewtab"},
        {with("skewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,,15"), "skewtab"},
        {with("skew 0\nskewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"), "skewtab"},
        // Our own keywords.
        {with("d88:cylinders 83"), "d88:cylinders"},
        {with("d88:heads 3"), "d88:heads"},
        {with("d88:sectors 0"), "d88:sectors"},
        {with("d88:density gcr"), "d88:density"},
        {with("d88:track0 16 256"), "d88:track0"},
        {with("d88:track0 16 100 fm"), "d88:track0"},
        {with("d88:track0 16 16384 fm"), "d88:track0"},
        {with("d88:track0 16 128 gcr"), "d88:track0"},
        {with("d88:media 256"), "d88:media"},
        {with("d88:length 687"), "d88:length"},
        {with("d88:cylinders 80\nd88:heads 1"), "d88:sectors"},
        {with("d88:heads 1\nd88:sectors 16"), "d88:cylinders"},
        {with("d88:track0 16 128 fm"), "d88:track0"},
        {with("d88:density fm"), "d88:density"},
        {with("d88:media 0x10"), "d88:media"},
        {with("d88:blocks 100"), "d88:blocks"},
        {with("d88:length 348848"), "d88:length"},
        {with(shape80 + "d88:length 16777217"), "d88:length"},  // past the image limit
        // An image of the shape is 348,848 bytes: a disk of any other length would be refused.
        {with(shape80 + "d88:length 348847"), "d88:length"},
        {with(shape80 + "d88:length 348849"), "d88:length"},
        // System tracks of their own: the image is 267,408 bytes.
        {def("seclen 256\ntracks 8\nsectrk 16\nblocksize 2048\nmaxdir 64\nboottrk 2\nd88:cylinders 64\nd88:heads 2\n"
             "d88:sectors 8\nd88:system 9 6 128 fm\nd88:length 348848"), "d88:length"},
        // 80 x 2 x 255 sectors of 256 bytes: an image of 11 MB. Of 512 bytes: 22 MB, past the limit.
        {"diskdef t\nseclen 512\ntracks 80\nsectrk 8\nblocksize 2048\nmaxdir 128\nboottrk 2\n"
         "d88:cylinders 80\nd88:heads 2\nd88:sectors 255\nend\n", "d88:cylinders"},
        {with(shape80 + "d88:blocks 2"), "d88:blocks"},
        {with(shape80 + "d88:blocks 157"), "d88:blocks"},
        {with(shape80 + "d88:cylinders 79"), "d88:cylinders"},  // the shape is smaller than the disk
        {with(shape80 + "d88:cylinders 81\nd88:track0 15 128 fm"), "d88:track0"},  // every later track off by 128 bytes
        {with(shape80 + "d88:cylinders 81\nd88:track0 32 128 fm\nboottrk 0"), "d88:track0"},  // file area on 128-byte sectors
        {with(shape80 + "offset 1024"), "d88:cylinders"},
        {with("d88:system 2 16 128 fm"), "d88:system"},  // no shape
        {with(shape80 + "d88:system 2 16 128"), "d88:system"},
        {with(shape80 + "d88:system 0 16 128 fm"), "d88:system"},
        {with(shape80 + "d88:system 165 16 128 fm"), "d88:system"},
        {with(shape80 + "d88:system 81 16 128 fm"), "d88:system"},  // more tracks than the shape's 80
        {with(shape80 + "d88:system 3 16 256 mfm"), "d88:system"},  // more than the two tracks of system area
        {with(shape80 + "d88:cylinders 81\nd88:system 2 16 512 mfm"), "d88:system"},
        {with(shape80 + "d88:system 1 16 128 fm\nd88:track0 16 128 fm"), "d88:track0"},
        {with(shape80 + "d88:track0 16 128 fm\nd88:system 1 16 128 fm"), "d88:system"},
        {with("d88:numbers 0"), "d88:numbers"},  // no shape
        {with("d88:headbytes 0"), "d88:headbytes"},
        {with(shape80 + "d88:numbers 256"), "d88:numbers"},
        {with(shape80 + "d88:numbers -1"), "d88:numbers"},
        {with(shape80 + "d88:numbers"), "d88:numbers"},
        {with(shape80 + "d88:numbers 0 10 20"), "d88:numbers"},
        {with(shape80 + "d88:numbers 0 10"), "d88:numbers"},  // a value for side 1 of a disk of one side
        {with(shape80 + "d88:headbytes 0 0"), "d88:headbytes"},
        {with(shape80 + "d88:headbytes h"), "d88:headbytes"},
        {with(shape80 + "d88:numbers 241"), "d88:numbers"},  // sectors 241-256: past what a header numbers
    };
    for (const auto& row : rows) {
        const format_result r = parse_format(row.text, "t");
        EXPECT_EQ(r.status, format_status::bad) << row.text;
        EXPECT_TRUE(r.reason.starts_with(std::string(row.keyword) + ":")) << r.reason << "\n" << row.text;
        // And where: the line of the keyword, or the definition's lines for one that is missing.
        EXPECT_TRUE(r.reason.ends_with(")") && r.reason.find(" (line") != std::string::npos) << r.reason;
    }
}

// A shape past what a D88 image holds, or an image past the limit of every image, says the
// limit and what to give instead.
TEST(ParseFormat, ShapeLimitsSayTheLimitAndWhatToDo)
{
    const std::string shape = "d88:cylinders 80\nd88:heads 1\nd88:sectors 16\n";
    const struct {
        std::string lines;
        std::string reason;
    } rows[] = {
        {shape + "d88:cylinders 83", "d88:cylinders: 83 is more than a D88 image holds (82 cylinders): give at most 82, "
                                     "and a larger disk more sectors a track (d88:sectors) (line 11)"},
        {shape + "d88:heads 3", "d88:heads: 3 is more than a D88 image holds (2 heads): give at most 2, and a larger disk "
                                "more sectors a track (d88:sectors) (line 11)"},
        {shape + "d88:sectors 256", "d88:sectors: 256 is more than a D88 image holds (255 sectors a track): give at most "
                                    "255, and a larger disk more cylinders or heads (line 11)"},
        {shape + "d88:cylinders 0", "d88:cylinders: 0 is not from 1 to 82 (line 11)"},
        {shape + "d88:cylinders 79", "d88:cylinders: the shape holds 323584 bytes, the disk needs 327680: give it more "
                                     "cylinders, heads or sectors (line 11)"},
        {"d88:cylinders 82\nd88:heads 2\nd88:sectors 255\nseclen 512\n",
         "d88:cylinders: the shape's image takes 22081648 bytes, past the 16 MiB an image may take: give it fewer "
         "cylinders, heads or sectors (the disk needs 655360 bytes) (line 8)"},
        {"tracks 8192", "tracks: the disk is larger than the 16 MiB an image may take: cpmtools reads a disk this large as "
                        "a raw disk (line 8)"},
    };
    for (const auto& row : rows) {
        const format_result r = parse_format(def(plain + row.lines), "t");
        EXPECT_EQ(r.status, format_status::bad) << row.lines;
        EXPECT_EQ(r.reason, row.reason) << row.lines;
    }
}

TEST(ParseFormat, FindsTheFirstDefinitionOfTheName)
{
    // Another name's broken definition does not matter; a second definition of t is never read.
    const std::string text = "diskdef u\nseclen 300\nend\n" + def(plain + "maxdir 64") + def(plain + "maxdir 32") + "diskdef v\n";
    EXPECT_EQ(parsed(text).maxdir, 64);
    EXPECT_EQ(parse_format(text, "u").status, format_status::bad);
    EXPECT_EQ(parse_format(text, "v").status, format_status::bad);

    for (const std::string& unknown : {std::string(), std::string("# diskdef t\n") + plain + "end\n", "diskdef\n" + plain + "end\n",
                                       "diskdef tt\n" + plain + "end\n"}) {
        const format_result r = parse_format(unknown, "t");
        EXPECT_EQ(r.status, format_status::unknown) << unknown;
        EXPECT_EQ(r.reason, "");
    }
    EXPECT_EQ(parse_format(builtin_diskdefs(), "d88CPM").status, format_status::unknown);
}

TEST(ParseFormat, NeedsAnEndBeforeTheNextDefinitionAndTheEndOfText)
{
    for (const std::string& text : {"diskdef t\n" + plain, "diskdef t\n" + plain + "diskdef u\n" + plain + "end\n",
                                    "diskdef t\n" + plain + "#end\n"}) {
        const format_result r = parse_format(text, "t");
        EXPECT_EQ(r.status, format_status::bad) << text;
        EXPECT_TRUE(r.reason.starts_with("end:")) << r.reason;
    }
}

TEST(ParseFormat, ReadsLinesAsCpmtoolsWritesThem)
{
    // Comments from '#' or ';' on, a comment on the diskdef line, CR LF line ends, tabs, keywords
    // cpmtools does not know (keywords are case-sensitive: OS is one), a keyword given twice,
    // numbers in hex and octal.
    const std::string text = "# diskdef t\n; diskdef t\n"
                             "diskdef t    #= a comment\r\n"
                             "  seclen 256 ; sectors\r\n"
                             "\ttracks\t80#tracks\n"
                             "  sectrk 0x10\n  blocksize 2048\n  maxdir 64\n  maxdir 0200\n  boottrk 2\n"
                             "  OS 3\n  datarate DD\n"
                             "end # done\n";
    const format f = parsed(text);
    EXPECT_EQ(f.seclen, 256);
    EXPECT_EQ(f.tracks, 80);
    EXPECT_EQ(f.sectrk, 16);
    EXPECT_EQ(f.maxdir, 128);
    EXPECT_EQ(f.os, os_kind::cpm22);
    EXPECT_FALSE(f.stamps());
    EXPECT_FALSE(f.shape.known());
    EXPECT_EQ(f.shape.raw_bytes(), 0);

    const struct {
        const char* word;
        os_kind os;
    } kinds[] = {{"2.2", os_kind::cpm22}, {"3", os_kind::cpm3}, {"isx", os_kind::isx}, {"p2dos", os_kind::p2dos}, {"zsys", os_kind::zsys}};
    for (const auto& k : kinds) EXPECT_EQ(parsed(def(plain + "os " + k.word)).os, k.os) << k.word;
}

TEST(FindFormat, LooksInTheCurrentFolderThenTheBuiltinsThenCpmtools)
{
    const scratch dir;
    const inside here(dir.path);

    // No ./diskdefs.
    EXPECT_TRUE(host::find_format("ibm-3740").value.shape.known());  // the built-in, not cpmtools' own
    const format_result system = host::find_format("kpii");
    EXPECT_EQ(system.status, format_status::ok) << system.reason;
    EXPECT_FALSE(system.value.shape.known());
    EXPECT_EQ(host::find_format("no-such-disk").status, format_status::unknown);

    // ./diskdefs comes first, ok or bad; the names it lacks are looked for further on.
    write_file(dir.path / "diskdefs", "diskdef x1\n" + plain + "maxdir 32\nend\ndiskdef fm7\n" + plain + "seclen 300\nend\n");
    const format_result local = host::find_format("x1");
    EXPECT_EQ(local.status, format_status::ok);
    EXPECT_EQ(local.value.maxdir, 32);
    const format_result broken = host::find_format("fm7");
    EXPECT_EQ(broken.status, format_status::bad);
    EXPECT_TRUE(broken.reason.starts_with("diskdefs: seclen:")) << broken.reason;
    EXPECT_EQ(host::find_format("qx10").value.seclen, 512);
    EXPECT_EQ(host::find_format("kpii").status, format_status::ok);
    EXPECT_EQ(host::find_format("no-such-disk").status, format_status::unknown);

    // A diskdefs that cannot be read is passed over.
    fs::remove(dir.path / "diskdefs");
    fs::create_directory(dir.path / "diskdefs");
    EXPECT_EQ(host::find_format("x1").value.maxdir, 64);
}

// cpmtools takes every definition above unchanged (our own keywords skipped) and agrees with the
// format: on an empty disk of the format's size mkfs.cpm, fsck.cpm and cpmls work, fsck.cpm counts
// the same blocks, and a file that cpmcp stores fills the first directory entry with EX at EXM, its
// blocks numbered in 8 or 16 bits, and its data in the sectors where sector_offset puts them.
// cpmtools 2.23 reaches no sector that an offset moves past tracks * sectrk sectors, so the file
// is kept to the start of the disk.
TEST(Cpmtools, PutsEverySectorWhereTheFormatSays)
{
    std::vector<std::pair<std::string, std::string>> cases;  // definition text, name
    for (const derived_row& row : derived_rows()) cases.emplace_back(def(row.body), "t");
    for (const char* name : builtin_names) cases.emplace_back(std::string(builtin_diskdefs()), name);

    for (const auto& [text, name] : cases) {
        const format f = parsed(text, name);
        SCOPED_TRACE(name + "\n" + text);
        const scratch dir;
        write_file(dir.path / "diskdefs", text);
        const long size = f.offset + f.logical_sectors() * f.seclen;
        write_file(dir.path / "made.img", std::string(static_cast<std::size_t>(size), '\0'));
        const test::run_result made =
            test::run(dir.path.string(), "mkfs.cpm -f " + name + " made.img && cpmls -f " + name + " made.img 2>&1");
        EXPECT_EQ(made.status, 0) << made.output;

        // mkfs.cpm writes its directory without the offset: an empty disk is all 0xE5 bytes.
        write_file(dir.path / "disk.img", std::string(static_cast<std::size_t>(size), '\xE5'));
        const test::run_result checked = test::run(dir.path.string(), "fsck.cpm -n -f " + name + " disk.img 2>&1");
        EXPECT_EQ(checked.status, 0) << checked.output;
        const std::string counted = std::to_string(f.dir_blocks) + "/" + std::to_string(f.blocks) + " blocks";
        EXPECT_NE(checked.output.find(", " + counted), std::string::npos) << checked.output;

        const long file_bytes = long{f.exm + 1} * 16384;
        std::string data(static_cast<std::size_t>(file_bytes), '\0');
        for (long i = 0; i < file_bytes; ++i) data[i] = static_cast<char>((i % 251) ^ (i / 251));
        write_file(dir.path / "m.dat", data);
        const test::run_result stored =
            test::run(dir.path.string(), "cpmcp -f " + name + " disk.img m.dat 0:m.dat && cpmls -f " + name + " disk.img 2>&1");
        EXPECT_EQ(stored.status, 0) << stored.output;
        EXPECT_NE(stored.output.find("m.dat"), std::string::npos) << stored.output;
        if (stored.status != 0) continue;

        const bytes raw = read_file(dir.path / "disk.img");
        ASSERT_EQ(static_cast<long>(raw.size()), size);
        const unsigned char* entry = &raw[f.sector_offset(f.block_sector(0))];
        EXPECT_EQ(std::string(entry, entry + 12), std::string("\0M       DAT", 12));
        EXPECT_EQ(entry[12], f.exm);
        EXPECT_EQ(entry[15], 128);
        const int blocks = static_cast<int>(file_bytes / f.blocksize);
        for (int k = 0; k < blocks; ++k) {
            const int b = f.wide ? entry[16 + 2 * k] | entry[17 + 2 * k] << 8 : entry[16 + k];
            ASSERT_TRUE(b >= f.dir_blocks && b < f.blocks) << "block " << b;
            for (int i = 0; i < f.sectors_per_block; ++i) {
                const long at = f.sector_offset(f.block_sector(b) + i);
                const long from = (long{k} * f.sectors_per_block + i) * f.seclen;
                ASSERT_EQ(std::string(raw.begin() + at, raw.begin() + at + f.seclen), data.substr(from, f.seclen))
                    << "block " << b << " sector " << i;
            }
        }
    }
}
