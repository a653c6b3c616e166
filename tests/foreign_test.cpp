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
            EXPECT_EQ(r.out + r.err, "unknown format fm7.d88\n");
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
    EXPECT_EQ(stowed.out + stowed.err, "unknown format my.d88\n");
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
