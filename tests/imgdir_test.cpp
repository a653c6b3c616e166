#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "default_disk.h"
#include "options.h"
#include "peers.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgdir = test::program("imgdir");

using outcome = test::streams_result;

// Runs imgdir in `dir` with these words as its arguments, each quoted.
outcome run_dir(const test::temp_dir& dir, const std::vector<std::string>& words)
{
    std::string line = imgdir;
    for (const std::string& w : words) {
        line += ' ';
        line += test::quote(w);
    }
    return test::run_apart(dir.path(), line);
}

// Lists an image given as D88 bytes.
outcome list(const bytes& image, const std::vector<std::string>& patterns = {})
{
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    std::vector<std::string> words{"disk.d88"};
    words.insert(words.end(), patterns.begin(), patterns.end());
    return run_dir(dir, words);
}

// A raw disk (1,280 sectors in disk order) whose directory and data hold only 0xE5.
constexpr long directory_offset = long{disk::system_sectors} * disk::sector_bytes;
bytes blank_raw() { return bytes(long{disk::tracks} * disk::sectors_per_track * disk::sector_bytes, 0xE5); }

// Writes directory entry i of a raw disk; `name` is the 11 name bytes.
void put_entry(bytes& raw, int i, int user, const std::string& name, int ex, int s1, int s2, int rc,
               std::initializer_list<int> block_numbers)
{
    unsigned char* e = &raw[directory_offset + i * disk::entry_bytes];
    std::fill(e, e + disk::entry_bytes, 0);
    e[disk::entry_user] = static_cast<unsigned char>(user);
    std::copy(name.begin(), name.end(), e + disk::entry_name);
    e[disk::entry_ex] = static_cast<unsigned char>(ex);
    e[disk::entry_s1] = static_cast<unsigned char>(s1);
    e[disk::entry_s2] = static_cast<unsigned char>(s2);
    e[disk::entry_rc] = static_cast<unsigned char>(rc);
    std::copy(block_numbers.begin(), block_numbers.end(), e + disk::entry_blocks);
}

// A directory that shows every column of the listing, in an order other than the listing's.
bytes sample_raw()
{
    bytes raw = blank_raw();
    put_entry(raw, 0, 0, "WIDTH   COM", 0, 0, 0, 1, {2});
    put_entry(raw, 1, 0, "README     ", 0, 0, 0, 128, {3, 4, 5, 6, 7, 8, 9, 10});
    put_entry(raw, 2, 15, "ALL     D\xC1\xD4", 0, 5, 0, 3, {11});  // archived and system bits, S1 5
    raw[directory_offset + 2 * 32 + disk::entry_ext] |= 0x80;       // read-only
    put_entry(raw, 3, 1, "A\x01\x7F     SYS", 0, 0, 0, 1, {31});     // bytes shown as '?'
    put_entry(raw, 4, 1, "BAD     BLK", 0, 0, 0, 1, {200});          // a block past the disk
    put_entry(raw, 5, 2, "BIG     DAT", 1, 0, 0, 128, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27});
    put_entry(raw, 6, 2, "BIG     DAT", 4, 0, 0, 10, {28});          // entry 2 with entry 1 missing
    put_entry(raw, 7, 0x20, "LABEL      ", 0, 0, 0, 0, {30});        // neither a file nor free
    put_entry(raw, 8, 0, "ABCDEFGHXYZ", 0, 0, 0, 1, {29});
    put_entry(raw, 9, 0, "EMPTY   \xA0\xA0\xA0", 0, 0, 0, 0, {});  // all three attributes, no record
    put_entry(raw, 10, 0, "TWO     BIN", 3, 0, 1, 0, {32, 33});    // entry 17 alone, EX odd: 4,480 records
    return raw;
}

const bytes& sample() { static const bytes image = test::d88_from_raw(sample_raw()); return image; }

// The listing imgdir prints for the sample, line by line.
const std::vector<std::string> sample_lines = {
    " 0:ABCDEFGH.XYZ      128    2K",
    " 0:EMPTY               0    0K R/O SYS ARC",
    " 0:README          16384   16K",
    " 0:TWO.BIN        573440    4K DAMAGED",
    " 0:WIDTH.COM         128    2K",
    " 1:A??.SYS           128    2K",
    " 1:BAD.BLK           128    2K DAMAGED",
    " 2:BIG.DAT         66816   34K DAMAGED",
    "15:ALL.DAT           261    2K R/O SYS ARC",
};
const std::string sample_summary = "9 files, 62K used, 242K free, 117 of 128 entries free\n";

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// What imgdir's listing says of a disk, in the terms of test::cpmls_view: "U:NAME BYTES" and
// "U:NAME KIBK ATTRIBUTES" for each file, sorted, the kilobytes used and entries taken by all of
// them ("NK N entries"), and what is free.
struct view {
    std::vector<std::string> sizes, space;
    std::string totals;
    int free_kib = -1;
};

void sort(view& v)
{
    std::sort(v.sizes.begin(), v.sizes.end());
    std::sort(v.space.begin(), v.space.end());
}

view imgdir_view(const std::string& listing)
{
    view v;
    std::istringstream lines(listing);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (lines.peek() == EOF) {
            last = line;
            break;
        }
        std::istringstream words(line);
        std::string name, bytes_text, kib, attribute, attributes;
        words >> name >> bytes_text >> kib;
        while (words >> attribute) attributes += " " + attribute;
        v.sizes.push_back(name + " " + bytes_text);
        v.space.push_back(name + " " + kib + attributes);
    }
    // "N files, UK used, FK free, E of 128 entries free"
    std::istringstream summary(last);
    std::string count, files, used, word, free_kib, free_entries;
    summary >> count >> files >> used >> word >> free_kib >> word >> free_entries;
    v.totals = used + " " + std::to_string(disk::directory_entries - std::stoi(free_entries)) + " entries";
    v.free_kib = std::stoi(free_kib);
    sort(v);
    return v;
}

// imgdir lists a raw disk, framed as D88, as cpmls lists the raw disk itself (in `dir`, with
// the disk definition), and counts as free what the files leave of blocks 2-154.
void expect_cpmls_agrees(const test::temp_dir& dir, const bytes& raw_disk)
{
    const outcome r = list(test::d88_from_raw(raw_disk));
    ASSERT_EQ(r.status, 0) << r.err;
    const view ours = imgdir_view(r.out);
    const test::cpmls_view theirs = test::read_cpmls(dir.path(), test::diskdef, "disk.img");
    EXPECT_FALSE(ours.sizes.empty());
    EXPECT_EQ(ours.sizes, theirs.sizes) << r.out;
    EXPECT_EQ(ours.space, theirs.space) << r.out;
    EXPECT_EQ(ours.totals, std::to_string(theirs.used_kib) + "K " + std::to_string(theirs.used_entries) + " entries")
        << r.out;
    EXPECT_EQ(std::stoi(ours.totals) + ours.free_kib, disk::data_capacity / 1024) << r.out;
}

// The sizes every peer test stores, with the names they get.
const struct {
    const char* name;
    std::size_t size;
} peer_files[] = {{"zero", 0},          {"one.txt", 1},       {"r127.bin", 127}, {"r128.bin", 128},
                  {"k16.bin", 16384},   {"k32.bin", 32768},   {"k32p1.bin", 32769}};

}  // namespace

// Every column, the order by user and name bytes, attributes, damage, and the summary of the
// whole disk: used counts blocks 2-154 that files name, free those no entry names at all.
TEST(Imgdir, ListsEveryFileAndTheWholeDisk)
{
    const outcome r = list(sample());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, joined(sample_lines) + sample_summary);
    EXPECT_EQ(r.err, "");

    const outcome one = list(test::fresh_image());
    EXPECT_EQ(one.out, " 0:WIDTH.COM         128    2K\n1 file, 2K used, 304K free, 127 of 128 entries free\n");
}

// Sectors found by the number in their header: a track in another order lists the same.
TEST(Imgdir, SectorOrderDoesNotMatter)
{
    bytes image = sample();
    const int order[16] = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};
    for (int t = 0; t < disk::tracks; ++t) {
        const long start = disk::track_offset(t * 2);
        const bytes track(image.begin() + start, image.begin() + start + disk::track_bytes);
        for (int i = 0; i < 16; ++i)
            std::copy_n(track.begin() + (order[i] - 1) * disk::sector_record_bytes, disk::sector_record_bytes,
                        image.begin() + start + i * disk::sector_record_bytes);
    }
    ASSERT_NE(test::sector(image, disk::directory_track, 2), test::sector(sample(), disk::directory_track, 2));
    const outcome r = list(image);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, joined(sample_lines) + sample_summary);
}

// Patterns pick files out of the listing (each file once, in listing order); the summary stays
// that of the whole disk.
// An entry before a file's last whose RC is below 128 ends the file there for CP/M, which then
// reads fewer records than the entries hold: the file is damaged, and imgfetch refuses it.
TEST(Imgdir, ShortEntryBeforeTheLastIsDamaged)
{
    bytes raw = blank_raw();
    put_entry(raw, 0, 0, "SHORT   DAT", 1, 0, 0, 100, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    put_entry(raw, 1, 0, "SHORT   DAT", 2, 0, 0, 10, {18});
    put_entry(raw, 2, 0, "FULL    DAT", 1, 0, 0, 128, {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34});
    put_entry(raw, 3, 0, "FULL    DAT", 2, 0, 0, 10, {35});
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", test::d88_from_raw(raw));
    const outcome listed = run_dir(dir, {"disk.d88"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, " 0:FULL.DAT        34048   34K\n"
                          " 0:SHORT.DAT       34048   34K DAMAGED\n"
                          "2 files, 68K used, 238K free, 124 of 128 entries free\n");
    const test::run_result fetched = test::run(dir.path(), test::program("imgfetch") + " disk.d88 short.dat - 2>&1 >/dev/null");
    EXPECT_EQ(fetched.status, 1);
    EXPECT_EQ(fetched.output, "damaged file 0:SHORT.DAT\n");
}

TEST(Imgdir, PatternsPickFiles)
{
    const struct {
        std::vector<std::string> patterns;
        std::vector<int> lines;  // indexes into sample_lines
    } rows[] = {
        {{"*"}, {0, 1, 2, 3, 4}},
        {{"*.*"}, {0, 1, 2, 3, 4}},
        {{"*:*"}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{"readme"}, {2}},
        {{"0:Width.Com"}, {4}},
        {{"*:*.dat"}, {7, 8}},
        {{"15:*"}, {8}},
        {{"1:???.*"}, {5, 6}},
        {{"*:??????"}, {1, 2}},
        {{"ab*.x?z"}, {0}},
        {{"e*.*"}, {1}},
        {{"*:*.dat", "15:all.dat", "width.com"}, {4, 7, 8}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> expected;
        for (int i : row.lines) expected.push_back(sample_lines[i]);
        const outcome r = list(sample(), row.patterns);
        EXPECT_EQ(r.status, 0) << row.patterns[0] << ": " << r.err;
        EXPECT_EQ(r.out, joined(expected) + sample_summary) << row.patterns[0];
    }
}

// Every failure: one message on standard error, status 1, nothing listed.
TEST(Imgdir, FailuresListNothing)
{
    auto with = [](std::function<void(bytes&)> change) {
        return [change](const test::temp_dir& d) {
            bytes image = sample();
            change(image);
            test::write_file(d / "disk.d88", image);
        };
    };
    auto cut_to = [&](std::size_t size) { return with([size](bytes& i) { i.resize(size); }); };
    auto sector_header = [](int track, int record) {
        return disk::track_offset(track * 2) + long{record} * disk::sector_record_bytes;
    };
    const std::function<void(const test::temp_dir&)> sound = with([](bytes&) {});
    const struct {
        const char* what;
        std::function<void(const test::temp_dir&)> setup;
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {"no argument", sound, {}, "usage: imgdir [-m] [-l] [-c] [-f format] [-d disk] image.d88 [name...]\n"},
        {"image missing", sound, {"none.d88"}, "cannot open none.d88\n"},
        {"image is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir dir.d88"); }, {"dir.d88"},
         "cannot read dir.d88\n"},
        {"empty image", cut_to(0), {"disk.d88"}, "disk.d88 is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"header only", cut_to(disk::header_bytes), {"disk.d88"}, "bad image disk.d88\n"},
        {"last track cut", cut_to(disk::image_bytes - disk::track_bytes / 2), {"disk.d88"}, "bad image disk.d88\n"},
        {"one byte short", cut_to(disk::image_bytes - 1), {"disk.d88"}, "bad image disk.d88\n"},
        {"track outside the image", with([](bytes& i) { i[disk::track_table_offset + 4 * 80 + 3] = 0x7F; }),
         {"disk.d88"}, "bad image disk.d88\n"},
        {"directory sector twice", with([&](bytes& i) { i[sector_header(2, 1) + 2] = 1; }), {"disk.d88"},
         "bad image disk.d88\n"},
        {"data sector not 256 bytes", with([&](bytes& i) { i[sector_header(50, 4) + 3] = 2; }), {"disk.d88"},
         "bad image disk.d88\n"},
        {"a pattern matches nothing", sound, {"disk.d88", "*.com", "x.com", "y.com"}, "no file x.com\n"},
        {"user above 15", sound, {"disk.d88", "16:*"}, "no file 16:*\n"},
        {"name too long", sound, {"disk.d88", "readme123"}, "no file readme123\n"},
        {"empty pattern", sound, {"disk.d88", ""}, "no file \n"},
    };
    for (const auto& row : rows) {
        test::temp_dir dir;
        row.setup(dir);
        const outcome r = run_dir(dir, row.args);
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(r.err, row.message) << row.what;
        EXPECT_EQ(r.out, "") << row.what;
    }
}

// The block map under the listing: the directory, two files by letter (one with a bad sector in
// its middle block), a damaged file's blocks, free blocks, and block 155, which is never
// allocated; a line of 64 blocks after its first block's number. The map is of the whole disk
// whatever the patterns pick.
TEST(Imgdir, BlockMap)
{
    bytes raw = blank_raw();
    put_entry(raw, 0, 1, "BROKEN  DAT", 0, 0, 0, 200, {6, 7});  // record count above 128
    put_entry(raw, 1, 0, "NOTES   DOC", 0, 0, 0, 48, {3, 4, 5});
    put_entry(raw, 2, 0, "HELLO   TXT", 0, 0, 0, 1, {70});
    bytes image = test::d88_from_raw(raw);
    // Block 4 begins at track 4 sector 1: an error status in that sector's header.
    image[disk::track_offset(4 * 2) + 8] = 0xB0;

    const std::string map = "\n"
                            "156 blocks of 2048 bytes after 8192 bytes of system tracks:\n"
                            "  0 ##.B?B!!" + std::string(56, '.') + "\n"
                            " 64 ......A" + std::string(57, '.') + "\n"
                            "128 " + std::string(27, '.') + "-\n"
                            "A 0:HELLO.TXT\n"
                            "B 0:NOTES.DOC\n"
                            "# directory, . free, - never allocated, ! damaged, ? bad sector\n";
    const std::string summary = "3 files, 12K used, 294K free, 125 of 128 entries free\n";
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    const outcome all = run_dir(dir, {"-m", "disk.d88"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, " 0:HELLO.TXT         128    2K\n"
                       " 0:NOTES.DOC        6144    6K BAD-SECTOR\n"
                       " 1:BROKEN.DAT      25600    4K DAMAGED\n" + summary + map);
    EXPECT_EQ(all.err, "");
    const outcome picked = run_dir(dir, {"-m", "disk.d88", "notes.doc"});
    EXPECT_EQ(picked.status, 0) << picked.err;
    EXPECT_EQ(picked.out, " 0:NOTES.DOC        6144    6K BAD-SECTOR\n" + summary + map);
    // Without -m, the listing as it always was.
    EXPECT_EQ(list(image).out, all.out.substr(0, all.out.size() - map.size()));
}

// A disk of 608 blocks with 16-bit block numbers (a 2HD format from a definition): ten lines,
// numbered to the width of 607, and past 52 files one mark and one key line for the rest.
TEST(Imgdir, BlockMapOfALargeDiskWithManyFiles)
{
    test::temp_dir dir;
    const std::string definition = "diskdef map-2hd\n  seclen 1024\n  tracks 154\n  sectrk 8\n  blocksize 2048\n"
                                   "  maxdir 256\n  skew 0\n  boottrk 2\n  os 2.2\n  d88:cylinders 77\n"
                                   "  d88:heads 2\n  d88:sectors 8\nend\n";
    test::write_file(dir / "diskdefs", bytes(definition.begin(), definition.end()));
    // 54 files of one block (f00 to f53), then one of 300 blocks.
    std::string names;
    for (int i = 0; i < 54; ++i) {
        const std::string name = {'f', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
        test::write_file(dir / name, test::pattern(100, static_cast<unsigned>(i)));
        names += " " + name;
    }
    test::write_file(dir / "zbig", test::pattern(300 * 2048, 1));
    const test::run_result made = test::run(dir.path(), test::program("imgnew") + " -f map-2hd new.d88 && " +
                                                            test::imgstow() + " new.d88" + names + " zbig disk.d88");
    ASSERT_EQ(made.status, 0) << made.output;

    const outcome r = run_dir(dir, {"-m", "disk.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters += c;
    for (char c = 'a'; c <= 'z'; ++c) letters += c;
    // Blocks 0-3 the directory, 4-55 the lettered files, 56-57 f52 and f53, 58-357 ZBIG.
    const std::string blocks = "####" + letters + std::string(2 + 300, '*') + std::string(608 - 358, '.');
    std::string map = "\n608 blocks of 2048 bytes after 16384 bytes of system tracks:\n";
    for (int first = 0; first < 608; first += 64) {
        const std::string number = std::to_string(first);
        map += std::string(3 - number.size(), ' ') + number + " " + blocks.substr(first, 64) + "\n";
    }
    for (int i = 0; i < 52; ++i)
        map += std::string(1, letters[i]) + " 0:F" + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
    map += "* 3 more files\n# directory, . free, - never allocated, ! damaged, ? bad sector\n";
    const std::string::size_type at = r.out.find("\n\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 1), map);
}

// A listing that cannot be written is a failure, not a silent success.
TEST(Imgdir, OutputThatCannotBeWritten)
{
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", sample());
    const test::run_result r = test::run(dir.path(), imgdir + " disk.d88 2>&1 >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "cannot write standard output\n");
}

TEST(Imgdir, HelpAndVersion)
{
    test::temp_dir dir;
    const outcome help = run_dir(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // Every option, a line each.
    EXPECT_EQ(help.out, "usage: imgdir [-m] [-l] [-c] [-f format] [-d disk] image.d88 [name...]\n"
                        "Lists the CP/M files on a D88 image: all of them, or those matching the names.\n"
                        "  -m         the block map under the listing: what holds each block of the disk\n"
                        "  -l         each file's update time, and the label's line, where the disk keeps dates\n"
                        "  -c         the creation time instead\n"
                        "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                        "  -d N       disk N of a file that holds several, from 1 (default 1)\n");
    EXPECT_EQ(help.err, "");
    const outcome version = run_dir(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "imgdir " + std::string(host::version) + "\n");
}

// imgstow writes 0 in S1, so every size it stores is whole records (an empty file one record).
TEST(Imgdir, AgreesWithCpmlsOnImagesFromImgstow)
{
    for (const bool fill : {false, true}) {
        test::temp_dir dir;
        test::write_file(dir / "in.d88", test::fresh_image());
        std::string args;
        if (fill) {
            test::write_file(dir / "fill.bin", test::pattern(disk::data_capacity - disk::block_bytes, 9));
            args = " fill.bin";
        } else {
            unsigned seed = 1;
            for (const auto& f : peer_files) {
                test::write_file(dir / f.name, test::pattern(f.size, seed++));
                args += std::string(" ") + f.name;
            }
        }
        const test::run_result stow = test::run(dir.path(), test::imgstow() + " in.d88" + args + " out.d88");
        ASSERT_EQ(stow.status, 0) << stow.output;
        test::write_diskdefs(dir);
        const bytes raw_disk = test::raw(test::read_file(dir / "out.d88"));
        test::write_file(dir / "disk.img", raw_disk);
        expect_cpmls_agrees(dir, raw_disk);
    }
}

// cpmcp writes the byte count of the last record in S1 (for the "2.2" file system this disk
// definition names, as for "3"), so sizes are exact to the byte, an empty file takes no block,
// and several users and attributes set by cpmchattr show.
TEST(Imgdir, AgreesWithCpmlsOnDisksFromCpmcp)
{
    for (const bool fill : {false, true}) {
        test::temp_dir dir;
        test::write_diskdefs(dir);
        test::write_file(dir / "disk.img", blank_raw());
        std::string commands = std::string("mkfs.cpm -f ") + test::diskdef + " disk.img";
        const std::string cp = std::string(" && cpmcp -f ") + test::diskdef + " disk.img ";
        const std::string chattr = std::string(" && cpmchattr -f ") + test::diskdef + " disk.img ";
        if (fill) {
            // Two files, one of them of user 0: cpmls -F says "No files found" on a disk of one
            // file, or of none of user 0.
            test::write_file(dir / "fill.bin", test::pattern(disk::data_capacity - disk::block_bytes, 9));
            test::write_file(dir / "one.txt", bytes{'x'});
            commands += cp + "fill.bin 0:" + cp + "one.txt 5:";
        } else {
            const char* users[] = {"0:", "0:", "0:", "0:", "3:", "3:", "15:"};
            unsigned seed = 1;
            for (const auto& f : peer_files) {
                test::write_file(dir / f.name, test::pattern(f.size, seed));
                commands += cp + f.name + " " + users[seed++ - 1];
            }
            test::write_file(dir / "notes.txt", bytes{'a', '\n', 'b', 'c', '\n'});
            commands += std::string(" && cpmcp -t -f ") + test::diskdef + " disk.img notes.txt 7:";
            commands += chattr + "r 0:one.txt" + chattr + "s 3:k16.bin" + chattr + "a 3:k32.bin" + chattr +
                        "rsa 15:k32p1.bin";
        }
        const test::run_result made = test::run(dir.path(), commands + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        expect_cpmls_agrees(dir, test::read_file(dir / "disk.img"));
    }
}
