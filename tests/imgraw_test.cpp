#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "default_disk.h"
#include "peers.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgraw = test::program("imgraw");

using outcome = test::streams_result;

// Runs imgraw in `dir` with `args` (quoted as needed); standard error is caught outside `dir`, so
// that `dir` holds only what imgraw leaves there.
outcome run_raw(const test::temp_dir& dir, const std::string& args)
{
    return test::run_apart(dir.path(), imgraw + " " + args);
}

// Converts `input` one way or the other (`option` "" or "-r") and returns the output's bytes.
bytes convert(const bytes& input, const std::string& option = "")
{
    test::temp_dir dir;
    test::write_file(dir / "in", input);
    const outcome r = run_raw(dir, option + " in out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    return test::exists(dir / "out") ? test::read_file(dir / "out") : bytes{};
}

bytes pattern_raw() { return test::pattern(disk::raw_bytes, 7); }

// The image position of sector record i (0-15) of the track that starts at `track_start`.
long record_at(long track_start, int i) { return track_start + long{i} * disk::sector_record_bytes; }

// An image holding `raw` whose tracks lie in the file in reverse order (the track table says
// where) and whose sector records lie in each track in the order 1, 9, 2, 10, ..., 8, 16.
bytes scrambled(const bytes& raw)
{
    const bytes plain = test::d88_from_raw(raw);
    bytes image = plain;
    for (int t = 0; t < disk::tracks; ++t) {
        const long from = disk::track_offset(t * 2);
        const long to = disk::track_offset((disk::tracks - 1 - t) * 2);
        for (int b = 0; b < 4; ++b)
            image[disk::track_table_offset + 8 * t + b] = static_cast<unsigned char>(to >> (8 * b) & 0xFF);
        for (int i = 0; i < disk::sectors_per_track; ++i) {
            const int r = i % 2 * 8 + i / 2;  // the record placed at i holds sector r + 1
            std::copy_n(plain.begin() + record_at(from, r), disk::sector_record_bytes,
                        image.begin() + record_at(to, i));
        }
    }
    return image;
}

}  // namespace

// Images that imgforge and imgstow write go to their sectors in disk order and come back to the
// same bytes; a raw disk of any contents comes back the same through an image.
TEST(Imgraw, RoundTrips)
{
    test::temp_dir work;
    test::write_file(work / "a.com", test::pattern(40000, 3));
    test::write_file(work / "empty.txt", {});
    test::write_file(work / "in.d88", test::fresh_image());
    ASSERT_EQ(test::run(work.path(), test::imgstow() + " in.d88 a.com empty.txt stowed.d88").status, 0);

    const std::vector<bytes> images = {test::fresh_image(),
                                       test::forged_image({.boot = 8192, .system = 0, .bios = 0, .program = 313344}),
                                       test::read_file(work / "stowed.d88")};
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const bytes raw = convert(images[i]);
        EXPECT_EQ(raw.size(), 327680u);
        EXPECT_TRUE(test::same(raw, test::raw(images[i])));
        EXPECT_TRUE(test::same(convert(raw, "-r"), images[i]));
    }

    const bytes image = convert(pattern_raw(), "-r -f d88cpm");
    EXPECT_TRUE(test::same(image, test::d88_from_raw(pattern_raw())));
    EXPECT_TRUE(test::same(convert(image), pattern_raw()));
}

// Sectors are taken by the number in their header, wherever the track table and the track put
// them; a system track that the image lacks becomes sectors of 0xFF.
TEST(Imgraw, TakesSectorsByNumber)
{
    EXPECT_TRUE(test::same(convert(scrambled(pattern_raw())), pattern_raw()));

    bytes image = test::d88_from_raw(pattern_raw());
    std::fill_n(image.begin() + disk::track_table_offset + 8 * 1, 4, 0);  // track 1 not in the image
    bytes expected = pattern_raw();
    std::fill_n(expected.begin() + disk::sectors_per_track * disk::sector_bytes,
                disk::sectors_per_track * disk::sector_bytes, 0xFF);
    EXPECT_TRUE(test::same(convert(image), expected));
}

// Every failure: its one message on standard error, status 1, nothing on standard output, and
// the folder as it was, an existing output included.
TEST(Imgraw, FailuresCreateOrChangeNothing)
{
    const bytes image = test::fresh_image();
    const bytes raw = test::raw(image);
    const std::string usage = "usage: imgraw [-f format] [-d disk] image.d88 disk.img | imgraw -r [-f format] disk.img image.d88\n";
    auto cut = [](const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + n); };
    auto longer = [](bytes b) {
        b.push_back(0);
        return b;
    };
    bytes broken_table = image;  // track 5 outside the image
    std::fill_n(broken_table.begin() + disk::track_table_offset + 8 * 5, 4, 0);
    bytes twice_numbered = image;  // track 40 holds sector 3 twice and no sector 4
    twice_numbered[disk::track_offset(80) + 3 * disk::sector_record_bytes + 2] = 3;

    const struct {
        const char* args;
        bytes input;  // written as "in" when not empty
        std::string message;
    } cases[] = {
        {"", {}, usage},
        {"in", image, usage},
        {"-r in", raw, usage},
        {"-r in out extra", raw, usage},
        {"in out extra", image, usage},
        {"-x in out", image, usage},
        {"missing out", {}, "cannot open missing\n"},
        {"-r missing out", {}, "cannot open missing\n"},
        {"folder out", {}, "cannot read folder\n"},
        {"-r folder out", {}, "cannot read folder\n"},
        {"in out", cut(image, disk::image_bytes - 1), "bad image in\n"},
        {"in out", raw, "in is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"in out", broken_table, "bad image in\n"},
        {"in out", twice_numbered, "bad image in\n"},
        {"-r empty out", {}, "bad raw image empty: 0 bytes, not 327680\n"},
        {"-r in out", cut(raw, 1), "bad raw image in: 1 byte, not 327680\n"},
        {"-r in out", cut(raw, disk::raw_bytes - 1), "bad raw image in: 327679 bytes, not 327680\n"},
        {"-r in out", longer(raw), "bad raw image in: 327681 bytes, not 327680\n"},
        {"-r in out", image, "bad raw image in: 348848 bytes, not 327680\n"},
        {"-r -f qx10 in out", cut(raw, 1000), "bad raw image in: 1000 bytes, not 409600 or 405504\n"},
        {"-r -f ibm-3740 in out", raw, "bad raw image in: 327680 bytes, not 256256\n"},
        {"in folder", image, "not a raw image folder\n"},
        {"-r in folder", raw, "not an image folder\n"},
        // What is already at the output must be of the kind written, here a host file.
        {"in out", image, "not a raw image out\n"},
        {"-r in out", raw, "not an image out\n"},
        {"in in", image, "not a raw image in\n"},
        {"in nowhere/out", image, "cannot open nowhere/out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("imgraw ") + c.args);
        test::temp_dir dir;
        if (!c.input.empty()) test::write_file(dir / "in", c.input);
        test::write_file(dir / "empty", {});
        test::write_file(dir / "out", test::pattern(100, 9));
        test::run(dir.path(), "mkdir folder");
        const std::vector<std::string> before = test::list_dir(dir.path());

        const outcome r = run_raw(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(test::list_dir(dir.path()), before);
        EXPECT_TRUE(test::list_dir(dir / "folder").empty());
        EXPECT_TRUE(test::same(test::read_file(dir / "out"), test::pattern(100, 9)));
    }
}

// A write that fails, here at a file-size limit of 100 KiB, leaves the old output and no
// temporary file.
TEST(Imgraw, FailedWriteChangesNothing)
{
    for (const std::string option : {"", "-r"}) {
        SCOPED_TRACE("imgraw " + option);
        test::temp_dir dir;
        // An older output of the kind written, which only a run that succeeds may replace.
        const bytes old = option.empty() ? test::raw(test::forged_image({300, 4096, 1000, 5000}))
                                         : test::forged_image({300, 4096, 1000, 5000});
        test::write_file(dir / "in", option.empty() ? test::fresh_image() : test::raw(test::fresh_image()));
        test::write_file(dir / "out", old);
        const test::run_result r =
            test::run(dir.path(), "ulimit -f 100 && " + imgraw + " " + option + " in out 2>&1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "cannot write out\n");
        EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"in", "out"}));
        EXPECT_TRUE(test::same(test::read_file(dir / "out"), old));
    }
}

TEST(Imgraw, HelpAndVersion)
{
    test::temp_dir dir;
    const outcome help = run_raw(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: imgraw [-f format] [-d disk] image.d88 disk.img | imgraw -r [-f format] disk.img image.d88\n", 0), 0u) << help.out;
    // Every option on a line of its own.
    for (const char* option : {"\n  -r ", "\n  -f format ", "\n  -d disk "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
    EXPECT_EQ(help.err, "");
    const outcome version = run_raw(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "imgraw 1.0.0\n");
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

// cpmtools, given the shipped disk definition, reads what imgraw writes, and imgraw frames what
// cpmtools writes: a disk made and filled by cpmtools goes into an image, imgstow adds a file to
// it, and cpmtools reads every file back from imgraw's raw disk of the result.
TEST(ImgrawPeers, CpmtoolsReadsAndWritesTheRawDisk)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::string f = std::string(" -f ") + test::diskdef + " ";
    const bytes old_file = test::pattern(30000, 11), new_file = test::pattern(5000, 12);
    test::write_file(dir / "old.bin", old_file);
    test::write_file(dir / "new.com", new_file);
    ASSERT_EQ(test::run(dir.path(), "truncate -s 327680 made.img && mkfs.cpm" + f + "made.img 2>&1").status, 0);
    ASSERT_EQ(test::run(dir.path(), "cpmcp" + f + "made.img old.bin 0: 2>&1").status, 0);

    outcome r = run_raw(dir, "-r made.img made.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    test::expect_floptool_agree(test::read_file(dir / "made.d88"));
    const test::run_result stow = test::run(dir.path(), test::imgstow() + " made.d88 new.com both.d88");
    ASSERT_EQ(stow.status, 0) << stow.output;
    r = run_raw(dir, "both.d88 both.img");
    ASSERT_EQ(r.status, 0) << r.err;

    const test::run_result fsck = test::run(dir.path(), "fsck.cpm -n" + f + "both.img 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;
    const test::run_result ls = test::run(dir.path(), "cpmls" + f + "both.img 2>&1");
    EXPECT_EQ(ls.output, "0:\nnew.com\nold.bin\n");
    ASSERT_EQ(test::run(dir.path(), "mkdir back && cpmcp" + f + "both.img 0:old.bin 0:new.com back/ 2>&1").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "back/old.bin"), old_file));
    EXPECT_TRUE(test::same(test::read_file(dir / "back/new.com"), test::padded_to_records(new_file)));
}

// A raw disk of the default disk's length from another machine, a ZISA-X disk of 40 tracks of 64
// sectors of 128 bytes made by cpmtools with its system on its first tracks (where the default
// disk keeps its directory): without -f it is not framed blindly as a default disk, and with
// -f d88cpm it is framed as told. A default disk that cpmtools made is framed without -f, and so
// is one whose only blemish is a name on an entry of no blocks, as detection judges a disk.
TEST(ImgrawPeers, FramesARawDiskAsTheDefaultDiskOnlyWhereItsDirectoryReads)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::string zisa = "\ndiskdef zisa\n  seclen 128\n  tracks 40\n  sectrk 64\n  blocksize 2048\n  maxdir 128\n"
                             "  boottrk 2\n  os 2.2\nend\n";
    ASSERT_EQ(test::run(dir.path(), "printf '%s' '" + zisa + "' >>diskdefs").status, 0);
    test::write_file(dir / "boot.bin", test::pattern(16384, 30));
    test::write_file(dir / "a.com", test::pattern(5000, 31));
    test::write_file(dir / "zisa.img", bytes(disk::raw_bytes, 0xE5));
    const test::run_result made = test::run(dir.path(), "mkfs.cpm -f zisa -b boot.bin zisa.img 2>&1 && cpmcp -f zisa zisa.img a.com 0: 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(test::run(dir.path(), "cpmls -f zisa zisa.img").output, "0:\na.com\n");
    const bytes raw = test::read_file(dir / "zisa.img");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(disk::raw_bytes));

    const outcome blind = run_raw(dir, "-r zisa.img zisa.d88");
    EXPECT_EQ(blind.status, 1);
    EXPECT_EQ(blind.out + blind.err, "zisa.img does not read as a d88cpm disk: name its format with -f\n");
    EXPECT_FALSE(test::exists(dir / "zisa.d88"));
    const outcome told = run_raw(dir, "-r -f d88cpm zisa.img zisa.d88");
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_TRUE(test::same(test::read_file(dir / "zisa.d88"), test::d88_from_raw(raw)));

    ASSERT_EQ(test::run(dir.path(), "truncate -s 327680 d.img && mkfs.cpm -f d88cpm d.img && cpmcp -f d88cpm d.img a.com 0:").status, 0);
    bytes sound = test::read_file(dir / "d.img");
    // ASM run without a file name leaves an entry of a blank name and no blocks.
    const std::size_t entry1 = std::size_t{disk::system_sectors} * disk::sector_bytes + disk::entry_bytes;
    bytes blank(disk::entry_bytes, 0);
    std::fill_n(blank.begin() + 1, 8, ' ');
    std::copy_n("PRN", 3, blank.begin() + 9);
    std::copy(blank.begin(), blank.end(), sound.begin() + static_cast<long>(entry1));
    test::write_file(dir / "d.img", sound);
    const outcome framed = run_raw(dir, "-r d.img d.d88");
    ASSERT_EQ(framed.status, 0) << framed.err;
    EXPECT_TRUE(test::same(test::read_file(dir / "d.d88"), test::d88_from_raw(sound)));
}
