// Disks of other machines and of the user's own formats, through the programs without -f: which
// format a disk is found to be, when a writer refuses to choose, and which existing outputs a
// writer may replace. The disks are framed by the test itself (d88_frame.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_frame.h"
#include "support.h"

using test::bytes;

namespace {

test::d88_shape uniform(int cylinders, int heads, int sectors, int bytes, bool fm = false)
{
    const test::track_shape t{sectors, bytes, fm};
    return {cylinders, heads, t, t, 0x00};
}

// A disk of `shape` holding bytes of its own throughout.
bytes patterned(const test::d88_shape& shape, test::placement how = test::placement::shuffled)
{
    return test::frame_raw(shape, test::pattern(static_cast<std::size_t>(shape.raw_bytes()), 11), how);
}

test::streams_result in(const test::temp_dir& dir, const std::string& program, const std::string& args)
{
    return test::run_apart(dir.path(), test::program(program) + " " + args);
}

// A command line whose first word names one of the programs.
test::streams_result run_line(const test::temp_dir& dir, const std::string& line)
{
    const std::size_t space = line.find(' ');
    return in(dir, line.substr(0, space), line.substr(space + 1));
}

// A CP/M directory entry: `records` records of user 0 in block `block`.
bytes file_entry(const std::string& eleven, int records, int block)
{
    bytes e(32, 0);
    std::copy(eleven.begin(), eleven.end(), e.begin() + 1);
    e[15] = static_cast<unsigned char>(records);
    e[16] = static_cast<unsigned char>(block);
    return e;
}

// An FM-7 disk (the X1's shape, 4 system tracks of 16 x 256, a directory of 128 entries in
// blocks 0-1): A.TXT in entry 0, and in entry 64 a damaged one, a record count of 200. As an X1
// disk (64 entries, block 1 free) it is sound.
bytes damaged_fm7()
{
    const test::d88_shape shape = uniform(40, 2, 16, 256);
    bytes raw = test::pattern(static_cast<std::size_t>(shape.raw_bytes()), 12);
    const std::size_t directory = 4 * 16 * 256;
    std::fill_n(raw.begin() + directory, 4096, 0xE5);
    const bytes a = file_entry("A       TXT", 1, 2), b = file_entry("B       TXT", 200, 3);
    std::copy(a.begin(), a.end(), raw.begin() + directory);
    std::copy(b.begin(), b.end(), raw.begin() + directory + 64 * 32);
    return test::frame_raw(shape, raw);
}

// Definitions of the user's own: one with the default disk's shape but three system tracks, and
// a Kaypro II (40 cylinders on one side of 10 x 512), whose shape no built-in format has.
const char* const own_diskdefs =
    "diskdef mine\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 128\n  skew 0\n"
    "  boottrk 3\n  os 2.2\n  d88:cylinders 80\n  d88:heads 1\n  d88:sectors 16\nend\n\n"
    "diskdef kayproii\n  seclen 512\n  tracks 40\n  sectrk 10\n  blocksize 1024\n  maxdir 64\n  skew 0\n"
    "  boottrk 1\n  os 2.2\n  d88:cylinders 40\n  d88:heads 1\n  d88:sectors 10\nend\n";

void write_text(const std::string& path, const std::string& text) { test::write_file(path, bytes(text.begin(), text.end())); }

}  // namespace

// Without -f, a disk of another machine is no built-in format: a shape that differs in its
// sectors' number or recording, a directory that is no sound one, a D88 image of a shape that no
// format has. A default disk whose unused track-table entries hold junk is still a default disk.
TEST(Foreign, DisksOfOtherMachinesAreAnUnknownFormat)
{
    // Junk in two unused entries of side 1: as the header frames a disk, the table ends at 80
    // entries, and the disk has the X1's shape (but not its tracks).
    bytes junk_entry = test::fresh_image();
    test::d88::put4(junk_entry, test::d88::table_offset + 4, test::d88::table_offset + 4 * 80);
    test::d88::put4(junk_entry, test::d88::table_offset + 12, test::d88::get4(junk_entry, test::d88::table_offset + 8));
    const struct {
        const char* what;
        bytes image;
        int status;
        const char* message;  // "" for a listing like the default disk's
    } rows[] = {
        {"Intel MDS: 77 x 52 x 128, MFM", patterned(uniform(77, 1, 52, 128), test::placement::in_order), 1,
         "unknown format disk.d88\n"},
        {"Kaypro 4: the QX-10's shape", patterned(uniform(40, 2, 10, 512)), 1, "unknown format disk.d88\n"},
        {"the 8-inch shape, no directory", patterned(uniform(77, 1, 26, 128, true)), 1, "unknown format disk.d88\n"},
        {"Kaypro II: 40 x 10 x 512 on one side", patterned(uniform(40, 1, 10, 512)), 1, "unknown format disk.d88\n"},
        {"1.44 MB: 80 x 2 x 18 x 512", patterned(uniform(80, 2, 18, 512)), 1, "unknown format disk.d88\n"},
        {"a default disk, junk in unused track-table entries", junk_entry, 0, ""},
    };
    test::temp_dir dir;
    test::write_file(dir / "fresh.d88", test::fresh_image());
    const test::streams_result fresh = in(dir, "imgdir", "fresh.d88");
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::write_file(dir / "disk.d88", row.image);
        const test::streams_result listed = in(dir, "imgdir", "disk.d88");
        EXPECT_EQ(listed.status, row.status);
        if (row.status == 0) {
            EXPECT_EQ(listed.out, fresh.out);
        } else {
            EXPECT_EQ(listed.out + listed.err, row.message);
        }
    }
}

// imgcheck checks a disk that opens under one format only in that format, problems and all, and
// says of a D88 image of no known shape that its format cannot be told.
TEST(Foreign, ImgcheckOnDisksOfOtherMachines)
{
    test::temp_dir dir;
    test::write_file(dir / "kaypro4.d88", patterned(uniform(40, 2, 10, 512)));
    test::write_file(dir / "kaypro2.d88", patterned(uniform(40, 1, 10, 512)));
    const test::streams_result as_qx10 = in(dir, "imgcheck", "kaypro4.d88");
    const test::streams_result named = in(dir, "imgcheck", "-f qx10 kaypro4.d88");
    EXPECT_EQ(as_qx10.status, 1);
    EXPECT_EQ(as_qx10.out, named.out);
    const test::streams_result unknown = in(dir, "imgcheck", "kaypro2.d88");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out + unknown.err, "unknown format kaypro2.d88\n");
}

// An FM-7 disk with a damaged entry among 64-127 reads as a sound X1 disk; a writer chooses
// neither and writes nothing, and stores into it as the format named.
TEST(Foreign, WritersDoNotChooseAmongFormatsOfOneShape)
{
    test::temp_dir dir;
    const bytes fm7 = damaged_fm7();
    test::write_file(dir / "fm7.d88", fm7);
    test::write_file(dir / "new.txt", test::pattern(5000, 13));
    const test::streams_result read = in(dir, "imgdir", "fm7.d88");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("A.TXT"), std::string::npos) << read.out;

    for (const std::string& args : {std::string("imgstow fm7.d88 new.txt"), std::string("imgerase fm7.d88 A.TXT")}) {
        SCOPED_TRACE(args);
        for (const char* output : {"out.d88", "fm7.d88"}) {
            const test::streams_result r = run_line(dir, args + " " + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out + r.err, "fm7.d88 could be x1 or fm7: name one with -f\n");
            EXPECT_FALSE(test::exists(dir / "out.d88"));
            EXPECT_TRUE(test::same(test::read_file(dir / "fm7.d88"), fm7));
        }
    }
    const test::streams_result named = in(dir, "imgstow", "-f fm7 fm7.d88 new.txt out.d88");
    ASSERT_EQ(named.status, 0) << named.out;
    const test::streams_result listed = in(dir, "imgdir", "-f fm7 out.d88 new.txt");
    EXPECT_EQ(listed.status, 0) << listed.err;
}

// The shaped definitions of ./diskdefs take part: a disk of the user's own shape is found to be
// theirs, and one of a built-in's shape is not written as the built-in without -f.
TEST(Foreign, OwnDefinitionsTakePart)
{
    test::temp_dir dir;
    write_text(dir / "diskdefs", own_diskdefs);
    test::write_file(dir / "a.txt", test::pattern(3000, 14));
    test::write_file(dir / "b.txt", test::pattern(700, 15));
    for (const char* made : {"imgnew -f mine my.d88", "imgstow -f mine my.d88 a.txt my.d88", "imgnew -f kayproii k.d88",
                             "imgstow -f kayproii k.d88 a.txt k.d88"}) {
        const test::streams_result r = run_line(dir, made);
        ASSERT_EQ(r.status, 0) << made << ": " << r.out << r.err;
    }

    // The default disk's shape: a writer takes neither that nor the user's own.
    const bytes mine = test::read_file(dir / "my.d88");
    const test::streams_result stowed = in(dir, "imgstow", "my.d88 b.txt my.d88");
    EXPECT_EQ(stowed.status, 1);
    EXPECT_EQ(stowed.out + stowed.err, "my.d88 could be d88cpm or mine: name one with -f\n");
    EXPECT_TRUE(test::same(test::read_file(dir / "my.d88"), mine));

    // A shape of the user's own: found, read and written as theirs.
    const test::streams_result named = in(dir, "imgdir", "-f kayproii k.d88");
    ASSERT_EQ(named.status, 0) << named.err;
    const test::streams_result found = in(dir, "imgdir", "k.d88");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, named.out);
    const test::streams_result added = in(dir, "imgstow", "k.d88 b.txt k2.d88");
    EXPECT_EQ(added.status, 0) << added.out;
    const test::streams_result both = in(dir, "imgdir", "-f kayproii k2.d88 a.txt b.txt");
    EXPECT_EQ(both.status, 0) << both.err;

    // Without the definition, the disk is a sound D88 image of no known shape.
    ASSERT_EQ(test::run(dir.path(), "rm diskdefs").status, 0);
    const test::streams_result unknown = in(dir, "imgdir", "k.d88");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "unknown format k.d88\n");
}

// A ./diskdefs that is not a regular file (a FIFO no one writes, a folder, a link to a device)
// is passed over, as if there were none: opened without waiting, every program runs as it does
// in a folder without one, -f looking further, and in a few seconds.
TEST(Foreign, DiskdefsThatIsNoRegularFileIsPassedOver)
{
    const char* const kinds[][2] = {{"a FIFO", "mkfifo diskdefs"}, {"a folder", "mkdir diskdefs"},
                                    {"a link to a device", "ln -s /dev/zero diskdefs"}};
    const char* const commands[] = {"imgdir in.d88",           "imgcheck in.d88",          "imgstow in.d88 a.txt out.d88",
                                    "imgfetch in.d88 '*' -",   "imgnew -f x1 x1.d88",      "imgnew -f mine my.d88",
                                    "imgerase in.d88 WIDTH.COM out.d88", "imgraw in.d88 out.img"};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind[0]);
        test::temp_dir plain, dir;
        for (const test::temp_dir* d : {&plain, &dir}) {
            test::write_file(*d / "in.d88", test::fresh_image());
            test::write_file(*d / "a.txt", test::pattern(100, 17));
        }
        ASSERT_EQ(test::run(dir.path(), kind[1]).status, 0);
        for (const std::string command : commands) {
            SCOPED_TRACE(command);
            const std::size_t space = command.find(' ');
            const std::string line = "timeout 10 " + test::program(command.substr(0, space)) + command.substr(space);
            const test::streams_result want = test::run_apart(plain.path(), line);
            const test::streams_result got = test::run_apart(dir.path(), line);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.err, want.err);
        }
        for (const char* output : {"out.d88", "x1.d88", "out.img"})
            EXPECT_TRUE(test::same(test::read_file(dir / output), test::read_file(plain / output))) << output;
        EXPECT_FALSE(test::exists(dir / "my.d88"));
    }
}

// A writer may replace an existing output that is a D88 image of any format or none; a file
// that is no D88 image stays refused.
TEST(Foreign, AnyD88ImageMayBeReplaced)
{
    const bytes kaypro = patterned(uniform(40, 1, 10, 512));
    bytes broken = kaypro;
    test::d88::put4(broken, test::d88::table_offset + 4 * 6, 0x7F000000);
    const struct {
        const char* what;
        bytes existing;
        bool replaced;
    } outputs[] = {
        {"a Kaypro II disk", kaypro, true},
        {"a 1.44 MB disk", patterned(uniform(80, 2, 18, 512)), true},
        {"a D88 image with a track past its end", broken, false},
        {"text", bytes(2000, 'x'), false},
    };
    const char* const writers[] = {"imgstow in.d88 a.txt out.d88", "imgerase in.d88 WIDTH.COM out.d88", "imgnew out.d88",
                                   "imgraw -r in.img out.d88"};
    test::temp_dir dir;
    test::write_file(dir / "in.d88", test::fresh_image());
    test::write_file(dir / "in.img", test::raw(test::fresh_image()));
    test::write_file(dir / "a.txt", test::pattern(100, 16));
    for (const auto& o : outputs)
        for (const std::string command : writers) {
            SCOPED_TRACE(std::string(o.what) + ": " + command);
            test::write_file(dir / "out.d88", o.existing);
            const test::streams_result r = run_line(dir, command);
            EXPECT_EQ(r.status, o.replaced ? 0 : 1);
            if (o.replaced) {
                EXPECT_EQ(r.out + r.err, "");
                EXPECT_FALSE(test::same(test::read_file(dir / "out.d88"), o.existing));
            } else {
                EXPECT_EQ(r.out + r.err, "not an image out.d88\n");
                EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), o.existing));
            }
        }
}

namespace {

// cpmtools' osborne1 with the Osborne 1's shape (40 cylinders on one side of 5 x 1024), and
// cpmtools' kpiv with the Kaypro 4's (40 cylinders on two sides of 10 x 512: the QX-10's shape).
const char* const osborne_kaypro_diskdefs =
    "diskdef osborne1\n  seclen 1024\n  tracks 40\n  sectrk 5\n  blocksize 1024\n  maxdir 64\n  boottrk 3\n  os 2.2\n"
    "  d88:cylinders 40\n  d88:heads 1\n  d88:sectors 5\nend\n\n"
    "diskdef kp4\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n  maxdir 64\n  dirblks 2\n  skew 0\n"
    "  boottrk 1\n  os 2.2\n  d88:cylinders 40\n  d88:heads 2\n  d88:sectors 10\nend\n";

// A raw disk of `size` bytes that mkfs.cpm makes of a file of 0xE5 bytes, as format `f` of
// `dir`'s diskdefs, with `files` (in `dir`) copied on by cpmcp.
bytes cpmtools_disk(const test::temp_dir& dir, const std::string& f, std::size_t size, const std::string& files)
{
    test::write_file(dir / "made.img", bytes(size, 0xE5));
    const test::run_result made =
        test::run(dir.path(), "mkfs.cpm -f " + f + " made.img 2>&1 && cpmcp -f " + f + " made.img " + files + " 0: 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return test::read_file(dir / "made.img");
}

// The entry numbers that fsck.cpm -n calls a bad name: its lines "Error: Bad name (extent=N, ...".
std::vector<int> fsck_bad_names(const std::string& output)
{
    std::vector<int> extents;
    const std::string mark = "Bad name (extent=";
    for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
        extents.push_back(std::stoi(output.substr(at + mark.size())));
    return extents;
}

}  // namespace

// An Osborne 1 disk on which ASM was run without a file name: two entries of a blank name and no
// blocks beside real files. cpmls lists it and fsck.cpm calls the two names bad; without -f the
// programs find its format in ./diskdefs all the same, imgcheck reports the same two names, and
// a writer stores into it.
TEST(Foreign, BlankNamedEntriesOfNoBlocksHideNoFormat)
{
    test::temp_dir dir;
    write_text(dir / "diskdefs", osborne_kaypro_diskdefs);
    test::write_file(dir / "hello.txt", test::pattern(600, 20));
    test::write_file(dir / "nums.txt", test::pattern(9000, 21));
    bytes raw = cpmtools_disk(dir, "osborne1", 40 * 5 * 1024, "hello.txt nums.txt");
    const std::size_t directory = 3 * 5 * 1024;
    for (const auto& [slot, ext] : {std::pair{2, "HEX"}, std::pair{3, "PRN"}}) {
        bytes e = file_entry("        " + std::string(ext), 0, 0);
        std::copy(e.begin(), e.end(), raw.begin() + directory + slot * 32);
    }
    test::write_file(dir / "asm.img", raw);
    const test::d88_shape osborne = uniform(40, 1, 5, 1024);
    test::write_file(dir / "asm.d88", test::frame_raw(osborne, raw, test::placement::in_order));

    const test::run_result ls = test::run(dir.path(), "cpmls -f osborne1 asm.img 2>&1");
    EXPECT_EQ(ls.output, "0:\n.hex\n.prn\nhello.txt\nnums.txt\n");
    const test::run_result fsck = test::run(dir.path(), "fsck.cpm -n -f osborne1 asm.img 2>&1");
    EXPECT_EQ(fsck_bad_names(fsck.output), (std::vector<int>{2, 3})) << fsck.output;

    const test::streams_result named = in(dir, "imgdir", "-f osborne1 asm.d88");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find(" 0:.HEX                0    0K\n 0:.PRN                0    0K\n 0:HELLO.TXT"), std::string::npos)
        << named.out;
    const test::streams_result found = in(dir, "imgdir", "asm.d88");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, named.out);
    const test::streams_result checked = in(dir, "imgcheck", "asm.d88");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "entry 2 (offset 16368): name of spaces only\nentry 3 (offset 16400): name of spaces only\n"
                           "asm.d88: 2 problems\n");
    EXPECT_EQ(in(dir, "imgcheck", "-f osborne1 asm.d88").out, checked.out);

    test::write_file(dir / "new.txt", test::pattern(3000, 22));
    const test::streams_result stowed = in(dir, "imgstow", "asm.d88 new.txt out.d88");
    ASSERT_EQ(stowed.status, 0) << stowed.out;
    ASSERT_EQ(in(dir, "imgraw", "-f osborne1 out.d88 out.img").status, 0);
    EXPECT_EQ(test::run(dir.path(), "cpmls -f osborne1 out.img 2>&1").output, "0:\n.hex\n.prn\nhello.txt\nnew.txt\nnums.txt\n");
}

// Where several formats fit and a program will not choose, it names them in the order they were
// tried: a Kaypro 4 disk has the QX-10's shape (the readers take the one whose directory is
// sound, here the Kaypro's, whose files lie where the QX-10 keeps its directory; a writer
// neither), a blank X1 disk is a sound FM-7 disk too, and a definition of the user's own of the
// same shape makes three.
TEST(Foreign, SeveralFormatsThatFitAreNamed)
{
    test::temp_dir dir;
    write_text(dir / "diskdefs", osborne_kaypro_diskdefs);
    test::write_file(dir / "a.txt", test::pattern(3000, 23));
    test::write_file(dir / "b.com", test::pattern(16000, 24));
    const bytes kaypro = cpmtools_disk(dir, "kp4", 40 * 2 * 10 * 512, "a.txt b.com");
    test::write_file(dir / "k4.d88", test::frame_raw(uniform(40, 2, 10, 512), kaypro));
    ASSERT_EQ(in(dir, "imgnew", "-f x1 x1.d88").status, 0);
    const test::streams_result named = in(dir, "imgdir", "-f kp4 k4.d88");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(in(dir, "imgdir", "k4.d88").out, named.out);

    const std::string k4 = "k4.d88 could be qx10 or kp4: name one with -f\n", x1 = "x1.d88 could be x1 or fm7: name one with -f\n";
    const struct {
        const char* line;
        int status;
        std::string message;
    } rows[] = {
        {"imgstow k4.d88 a.txt out.d88", 1, k4},
        {"imgerase k4.d88 a.txt out.d88", 1, k4},
        {"imgattr k4.d88 r a.txt out.d88", 1, k4},
        {"imgren k4.d88 a.txt b.txt out.d88", 1, k4},
        {"imgdir x1.d88", 1, x1},
        {"imgfetch x1.d88 '*' .", 1, x1},
        {"imgraw x1.d88 out.img", 1, x1},
        {"imgcheck x1.d88", 2, x1},
        {"imgstow x1.d88 a.txt out.d88", 1, x1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const test::streams_result r = run_line(dir, row.line);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out + r.err, row.message);
        EXPECT_FALSE(test::exists(dir / "out.d88") || test::exists(dir / "out.img"));
    }
    EXPECT_EQ(in(dir, "imgstow", "-f kp4 k4.d88 a.txt out.d88").out, "file exists a.txt\n");

    write_text(dir / "diskdefs", std::string(osborne_kaypro_diskdefs) +
                                     "\ndiskdef mine\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 32\n"
                                     "  boottrk 4\n  os 2.2\n  d88:cylinders 40\n  d88:heads 2\n  d88:sectors 16\nend\n");
    const test::streams_result three = in(dir, "imgdir", "x1.d88");
    EXPECT_EQ(three.err, "x1.d88 could be x1, fm7 or mine: name one with -f\n");
}

// A file that is no D88 image at all (a raw disk, a text, nothing) is said to be none, with how a
// raw disk is framed, by every program that reads one, with -f too; a D88 image cut short is
// still a bad image.
TEST(Foreign, AFileThatIsNoImageSaysHowToFrameARawDisk)
{
    test::temp_dir dir;
    test::write_file(dir / "disk.img", test::raw(test::fresh_image()));
    test::write_file(dir / "notes.txt", bytes(2000, 'x'));
    test::write_file(dir / "empty", {});
    const bytes& fresh = test::fresh_image();
    test::write_file(dir / "cut.d88", bytes(fresh.begin(), fresh.end() - 1));
    const char* const lines[] = {"imgdir IN",           "imgdir -f x1 IN",           "imgfetch IN '*' .",
                                 "imgstow IN IN",       "imgerase IN WIDTH.COM out.d88", "imgattr IN r WIDTH.COM out.d88",
                                 "imgren IN WIDTH.COM W.COM out.d88", "imgraw IN out.img"};
    for (const std::string input : {"disk.img", "notes.txt", "empty", "cut.d88"}) {
        const std::string message = input == "cut.d88" ? "bad image cut.d88\n"
                                                        : input + " is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n";
        for (std::string line : lines) {
            for (std::size_t at = line.find("IN"); at != std::string::npos; at = line.find("IN"))
                line.replace(at, 2, input);
            SCOPED_TRACE(line);
            const test::streams_result r = run_line(dir, line);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out + r.err, message);
            EXPECT_FALSE(test::exists(dir / "out.d88") || test::exists(dir / "out.img"));
        }
    }
    EXPECT_TRUE(test::same(test::read_file(dir / "disk.img"), test::raw(test::fresh_image())));
}
