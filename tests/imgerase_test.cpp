#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "default_disk.h"
#include "peers.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgerase = test::program("imgerase");
const std::string cpm_format = std::string(" -f ") + test::diskdef + " ";

using erase_result = test::streams_result;

// Runs imgerase in `dir` with the words given (each quoted), keeping its two streams apart. The
// standard error goes to a file outside `dir`, so that folder holds only what imgerase left.
erase_result run_erase(const test::temp_dir& dir, const std::string& words, const std::string& prefix = "")
{
    std::string line = prefix + imgerase;
    std::istringstream in(words);
    for (std::string word; in >> word;) line += ' ' + test::quote(word);
    return test::run_apart(dir.path(), line);
}

// Position of directory entry i in a well-formed image.
long entry_at(int i) { return disk::entry_position(disk::track_offset(disk::directory_track * 2), i); }

// Writes directory entry i: user, the 11 name bytes, EX, RC and up to 16 block numbers.
void put_entry(bytes& image, int i, int user, const char (&name)[12], int ex, int rc,
               std::initializer_list<int> blocks)
{
    unsigned char* e = &image[entry_at(i)];
    std::fill(e, e + disk::entry_bytes, 0);
    e[disk::entry_user] = static_cast<unsigned char>(user);
    std::copy_n(name, 11, e + disk::entry_name);
    e[disk::entry_ex] = static_cast<unsigned char>(ex);
    e[disk::entry_rc] = static_cast<unsigned char>(rc);
    int j = disk::entry_blocks;
    for (int b : blocks) e[j++] = static_cast<unsigned char>(b);
}

// `image` with byte 0 of each listed entry set to 0xE5: what erasing the files of those entries
// must give.
bytes with_entries_free(bytes image, const std::set<int>& entries)
{
    for (int i : entries) image[entry_at(i)] = disk::free_entry;
    return image;
}

// `image` with the data of its 1,280 sectors replaced by a raw disk's; the frame stays.
bytes with_raw(bytes image, const bytes& raw_disk)
{
    for (int t = 0; t < disk::tracks; ++t)
        for (int s = 1; s <= disk::sectors_per_track; ++s)
            std::copy_n(raw_disk.begin() + (t * disk::sectors_per_track + s - 1) * disk::sector_bytes,
                        disk::sector_bytes, image.begin() + disk::sector_data(disk::track_offset(t * 2), s));
    return image;
}

// The fresh image with a few more files of several users by hand, and entries that no pattern may
// touch: entry 6 has user byte 0x21 (not a file).
//   0  0:WIDTH.COM  (imgforge's)       3  1:A.TXT         6  user 0x21
//   1  0:A.TXT                         4  0:B.COM         7  15:README
//   2  0:AB.TXT                        5  0:B.COM, its second entry
bytes hand_image()
{
    bytes image = test::fresh_image();
    put_entry(image, 1, 0, "A       TXT", 0, 1, {3});
    put_entry(image, 2, 0, "AB      TXT", 0, 1, {4});
    put_entry(image, 3, 1, "A       TXT", 0, 1, {5});
    put_entry(image, 4, 0, "B       COM", 1, 128, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
    put_entry(image, 5, 0, "B       COM", 2, 1, {26});
    put_entry(image, 6, 0x21, "B       COM", 0, 0, {});
    put_entry(image, 7, 15, "README     ", 0, 1, {6});
    return image;
}

}  // namespace

TEST(Imgerase, HelpAndVersion)
{
    test::temp_dir dir;
    const erase_result help = run_erase(dir, "--help");
    EXPECT_EQ(help.status, 0);
    // Every option, a line each.
    EXPECT_EQ(help.out, "usage: imgerase [-o] [-f format] [-d disk] image.d88 name... output.d88\n"
                        "Erases the CP/M files matching the names from a copy of a D88 image.\n"
                        "  -o         erase read-only files too\n"
                        "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                        "  -d N       disk N of a file that holds several, from 1 (default 1)\n");
    EXPECT_EQ(help.err, "");
    const erase_result version = run_erase(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("imgerase ")) << version.out;
    EXPECT_EQ(version.err, "");
}

// Each run erases exactly the entries of the files its patterns pick, and the output is the input
// with only their user bytes changed. A file picked twice is erased once; an entry whose user byte
// is not a user number is never a file, even for "*:*"; attributes and damage do not matter with -f.
TEST(Imgerase, ErasesTheEntriesOfTheFilesPicked)
{
    bytes read_only = hand_image();
    read_only[entry_at(1) + disk::entry_ext] |= 0x80;
    bytes damaged = hand_image();  // B.COM: a block past the disk, an RC above 128, entry 1 twice
    damaged[entry_at(4) + disk::entry_blocks + 3] = 200;
    damaged[entry_at(4) + disk::entry_rc] = 129;
    put_entry(damaged, 8, 0, "B       COM", 2, 1, {27});
    const struct {
        const char* what;
        bytes image;
        std::string words;
        std::set<int> erased;
    } rows[] = {
        {"one name", hand_image(), "A.TXT", {1}},
        {"lower case, two entries", hand_image(), "b.com", {4, 5}},
        {"other user", hand_image(), "15:README", {7}},
        {"any user", hand_image(), "*:A.TXT", {1, 3}},
        {"wildcards", hand_image(), "A?.TXT", {1, 2}},
        {"star alone is every name of user 0", hand_image(), "*", {0, 1, 2, 4, 5}},
        {"every user", hand_image(), "*:*", {0, 1, 2, 3, 4, 5, 7}},
        {"several patterns, one file twice", hand_image(), "*.TXT A.TXT 1:*", {1, 2, 3}},
        {"read-only with -o", read_only, "-o A.TXT", {1}},
        {"damaged", damaged, "B.COM", {4, 5, 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::temp_dir dir;
        test::write_file(dir / "in.d88", row.image);
        const bool option = row.words.starts_with("-o ");
        const std::string names = option ? row.words.substr(3) : row.words;
        const erase_result r = run_erase(dir, std::string(option ? "-o " : "") + "in.d88 " + names + " out.d88");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), with_entries_free(row.image, row.erased)));
        EXPECT_TRUE(test::same(test::read_file(dir / "in.d88"), row.image));
    }
}

// The output may name the input; the header (write-protect flag, disk name) and every sector
// header stay as they were, and the bytes after the first image (the further disks of a set)
// are copied through unchanged.
TEST(Imgerase, ErasesInPlace)
{
    test::temp_dir dir;
    bytes image = hand_image();
    image[disk::header_write_protect] = 0x10;
    std::copy_n("MY DISK", 7, image.begin());
    bytes longer = image;
    longer.insert(longer.end(), 100, 0x42);
    test::write_file(dir / "disk.d88", longer);
    const erase_result r = run_erase(dir, "disk.d88 B.COM disk.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    bytes expected = with_entries_free(image, {4, 5});
    expected.insert(expected.end(), 100, 0x42);
    EXPECT_TRUE(test::same(test::read_file(dir / "disk.d88"), expected));
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"disk.d88"});
}

// Every failure: its message on standard error, status 1, and nothing created or changed, whether
// or not the output exists and also when the output is the input.
TEST(Imgerase, FailuresCreateOrChangeNothing)
{
    const std::string usage = "usage: imgerase [-o] [-f format] [-d disk] image.d88 name... output.d88\n";
    const auto read_only = [](const test::temp_dir& d) {
        bytes image = hand_image();
        image[entry_at(5) + disk::entry_ext] |= 0x80;  // the second entry of B.COM
        test::write_file(d / "in.d88", image);
    };
    const struct {
        const char* what;
        std::function<void(const test::temp_dir&)> setup;
        std::string words, message;
    } rows[] = {
        {"no arguments", [](const test::temp_dir&) {}, "", usage},
        {"no name", [](const test::temp_dir&) {}, "in.d88 out.d88", usage},
        {"no name after -o", [](const test::temp_dir&) {}, "-o in.d88 out.d88", usage},
        {"input missing", [](const test::temp_dir&) {}, "none.d88 A.TXT out.d88", "cannot open none.d88\n"},
        {"input is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir dir.d88"); },
         "dir.d88 A.TXT out.d88", "cannot read dir.d88\n"},
        {"input one byte short, no D88 header",
         [](const test::temp_dir& d) { test::write_file(d / "short.d88", bytes(348847, 0xE5)); },
         "short.d88 A.TXT out.d88", "short.d88 is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"track table outside the image",
         [](const test::temp_dir& d) {
             bytes image = hand_image();
             image[disk::track_table_offset + 4 * disk::directory_track * 2 + 3] = 0x7F;
             test::write_file(d / "in.d88", image);
         },
         "in.d88 A.TXT out.d88", "bad image in.d88\n"},
        {"no such file", [](const test::temp_dir&) {}, "in.d88 NONE.COM out.d88", "no file NONE.COM\n"},
        {"a later pattern matches nothing", [](const test::temp_dir&) {}, "in.d88 A.TXT 2:* out.d88",
         "no file 2:*\n"},
        {"not a pattern", [](const test::temp_dir&) {}, "in.d88 16:A.TXT out.d88", "no file 16:A.TXT\n"},
        {"read-only", read_only, "in.d88 A.TXT B.COM out.d88", "read-only 0:B.COM\n"},
        {"read-only by a wildcard", read_only, "in.d88 *.COM out.d88", "read-only 0:B.COM\n"},
        {"output folder missing", [](const test::temp_dir&) {}, "in.d88 A.TXT no/such/out.d88",
         "cannot open no/such/out.d88\n"},
        {"output is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir outdir"); },
         "in.d88 A.TXT outdir", "not an image outdir\n"},
        {"output is a host file, not an image",
         [](const test::temp_dir& d) { test::write_file(d / "notes.txt", test::pattern(500, 7)); },
         "in.d88 A.TXT notes.txt", "not an image notes.txt\n"},
        {"output file too large to write", [](const test::temp_dir&) {}, "in.d88 A.TXT out.d88",
         "cannot write out.d88\n"},
    };
    for (const auto& row : rows)
        for (const int variant : {0, 1, 2}) {  // no output yet, an old output, output named as input
            SCOPED_TRACE(std::string(row.what) + (variant == 1 ? ", old output" : variant == 2 ? ", in place" : ""));
            test::temp_dir dir;
            test::write_file(dir / "in.d88", hand_image());
            row.setup(dir);
            std::string words = row.words, message = row.message;
            bytes old = hand_image();  // an older image, which only a run that succeeds may replace
            old[disk::sector_data(disk::track_offset(3 * 2), 1)] ^= 0x55;
            if (variant == 1) test::write_file(dir / "out.d88", old);
            if (variant == 2) {
                if (!words.starts_with("in.d88 ") || !words.ends_with(" out.d88")) continue;
                words.replace(words.size() - 7, 7, "in.d88");
                if (const auto at = message.find("out.d88"); at != std::string::npos) message.replace(at, 7, "in.d88");
            }
            const auto before = test::list_dir(dir.path());
            const bytes in = test::read_file(dir / "in.d88");
            const bool limit = std::string(row.what).starts_with("output file too large");

            const erase_result r = run_erase(dir, words, limit ? "ulimit -f 100; " : "");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(test::list_dir(dir.path()), before);
            EXPECT_TRUE(test::same(test::read_file(dir / "in.d88"), in));
            if (variant == 1) {
                EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), old));
            }
        }
}

namespace {

// Erases with imgerase from `image` and with cpmrm from the same disk as raw sectors: the two
// results hold the same sectors, and imgerase's keeps the input's frame.
void expect_erased_as_cpmrm_does(const bytes& image, const std::string& words, const std::string& cpmrm)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    test::write_file(dir / "in.d88", image);
    test::write_file(dir / "raw.img", test::raw(image));
    const bool option = words.starts_with("-o ");
    const erase_result r =
        run_erase(dir, std::string(option ? "-o " : "") + "in.d88 " + (option ? words.substr(3) : words) + " out.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    const test::run_result rm = test::run(dir.path(), "cpmrm" + cpm_format + "raw.img " + cpmrm + " 2>&1");
    ASSERT_EQ(rm.status, 0) << rm.output;
    const bytes erased = test::read_file(dir / "raw.img");
    ASSERT_FALSE(test::same(erased, test::raw(image))) << "cpmrm erased nothing";
    const bytes ours = test::read_file(dir / "out.d88");
    EXPECT_TRUE(test::same(test::raw(ours), erased));
    EXPECT_TRUE(test::same(ours, with_raw(image, erased)));
}

}  // namespace

// A disk that cpmtools made and filled, with files of three users, some of several entries and one
// read-only, wrapped as a D88 image.
TEST(ImgerasePeers, ErasesFromADiskMadeByCpmtools)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    ASSERT_EQ(test::run(dir.path(), "mkfs.cpm" + cpm_format + "raw.img 2>&1").status, 0);
    const struct { std::string user, name; std::size_t size; } files[] = {
        {"0", "a.txt", 100},   {"0", "big.bin", 40000}, {"0", "huge.bin", 70000}, {"0", "ro.txt", 300},
        {"3", "b.txt", 5000},  {"3", "big.bin", 40000}, {"15", "c.com", 1},
    };
    unsigned seed = 50;
    for (const auto& f : files) {
        test::run(dir.path(), "mkdir -p " + f.user);
        test::write_file(dir / (f.user + "/" + f.name), test::pattern(f.size, seed++));
        const test::run_result cp =
            test::run(dir.path(), "cpmcp" + cpm_format + "raw.img " + f.user + "/" + f.name + " " + f.user + ": 2>&1");
        ASSERT_EQ(cp.status, 0) << cp.output;
    }
    const test::run_result chattr = test::run(dir.path(), "cpmchattr" + cpm_format + "raw.img r 0:ro.txt 2>&1");
    ASSERT_EQ(chattr.status, 0) << chattr.output;
    bytes raw = test::read_file(dir / "raw.img");
    raw.resize(disk::tracks * disk::sectors_per_track * disk::sector_bytes, 0xE5);
    const bytes image = test::d88_from_raw(raw);

    const struct { const char* words; const char* cpmrm; } cases[] = {
        {"A.TXT", "0:a.txt"},
        {"3:BIG.BIN", "3:big.bin"},
        {"HUGE.BIN 3:b.txt", "0:huge.bin 3:b.txt"},
        {"*:BIG.BIN", "0:big.bin 3:big.bin"},
        {"3:*", "'3:*'"},
        {"-o RO.TXT", "0:ro.txt"},
        {"-o *:*", "'0:*' '3:*' '15:*'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        expect_erased_as_cpmrm_does(image, c.words, c.cpmrm);
    }
}

// Files that imgstow stored, one of two entries and one of four, erased as cpmrm erases them; then
// stored again under the same names in the entries and blocks they freed.
TEST(ImgerasePeers, ErasesWhatImgstowStoredAndStowsAgain)
{
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", test::fresh_image());
    const bytes hello = test::pattern(56, 60), prog = test::pattern(32769, 61), big = test::pattern(100000, 62);
    test::write_file(dir / "hello.txt", hello);
    test::write_file(dir / "prog.com", prog);
    test::write_file(dir / "big.dat", big);
    const test::run_result stow = test::run(dir.path(), test::imgstow() + " disk.d88 hello.txt prog.com big.dat disk.d88");
    ASSERT_EQ(stow.status, 0) << stow.output;
    const bytes stowed = test::read_file(dir / "disk.d88");

    expect_erased_as_cpmrm_does(stowed, "PROG.COM BIG.DAT", "0:prog.com 0:big.dat");
    expect_erased_as_cpmrm_does(stowed, "*", "'0:*'");

    // The disk full: WIDTH.COM, HELLO.TXT, PROG.COM and BIG.DAT hold 1 + 1 + 17 + 49 of the 153
    // blocks, FILL.BIN the rest, and nothing more fits until a file is erased.
    const bytes fill = test::pattern((disk::blocks - disk::first_file_block - 68) * disk::block_bytes, 63);
    test::write_file(dir / "fill.bin", fill);
    ASSERT_EQ(test::run(dir.path(), test::imgstow() + " disk.d88 fill.bin disk.d88").status, 0);
    const bytes new_big = test::pattern(120000, 64), new_prog = test::pattern(3000, 65);
    test::write_file(dir / "big.dat", new_big);
    test::write_file(dir / "prog.com", new_prog);
    test::write_file(dir / "more.bin", bytes(1, 1));
    EXPECT_EQ(test::run(dir.path(), test::imgstow() + " disk.d88 more.bin out.d88").output, "disk no space\n");

    const erase_result erase = run_erase(dir, "disk.d88 big.dat PROG.* fill.bin disk.d88");
    ASSERT_EQ(erase.status, 0) << erase.err;
    const test::run_result again = test::run(dir.path(), test::imgstow() + " disk.d88 big.dat prog.com disk.d88");
    ASSERT_EQ(again.status, 0) << again.output;
    test::expect_cpmtools_agree(test::read_file(dir / "disk.d88"),
                                {{"width.com", test::padded_to_records(test::pattern(100, 4))},
                                 {"hello.txt", test::padded_to_records(hello)},
                                 {"big.dat", test::padded_to_records(new_big)},
                                 {"prog.com", test::padded_to_records(new_prog)}});
}
