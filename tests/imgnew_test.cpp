// imgnew against an image the test frames itself (d88_frame.h), against floptool's reading of
// the D88 container and cpmtools' reading of the raw disk, and under the other programs: a
// session on every built-in format, a boot file and a title, a format of the test's own with a
// first track of its own, and every failure leaving the folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "d88_frame.h"
#include "support.h"

using test::bytes;

namespace {

// A built-in format as the test knows it, worked out by hand from share/diskdefs.
struct built_in {
    const char* name;
    test::d88_shape shape;
    long system_bytes;  // raw bytes before the file area
    bool named;         // to be named with -f when an image is read: x1 and fm7 share a shape
};

void PrintTo(const built_in& f, std::ostream* out) { *out << f.name; }

test::d88_shape uniform(int cylinders, int heads, int sectors, int bytes, unsigned char media, bool fm = false)
{
    const test::track_shape t{sectors, bytes, fm};
    return {cylinders, heads, t, t, media};
}

// The QX-10's: cylinders 0 and 1 of 16 x 256 bytes, the rest of 10 x 512; in its raw disk 4,096
// bytes of fill after the system tracks, up to the file area at 20,480.
const test::d88_shape qx10_shape = {40, 2, {10, 512, false}, {16, 256, false}, 0x00, 4, 4096};
constexpr long qx10_boot_room = 4 * 16 * 256;

const built_in built_ins[] = {
    {"d88cpm", uniform(80, 1, 16, 256, 0x10), 2 * 16 * 256, false},
    {"x1", uniform(40, 2, 16, 256, 0x00), 4 * 16 * 256, true},
    {"fm7", uniform(40, 2, 16, 256, 0x00), 4 * 16 * 256, true},
    {"qx10", qx10_shape, 2 * 20 * 512, false},
    {"ibm-3740", uniform(77, 1, 26, 128, 0x20, true), 2 * 26 * 128, false},
};

const built_in& find_built_in(const std::string& name)
{
    return *std::find_if(std::begin(built_ins), std::end(built_ins), [&](const built_in& b) { return b.name == name; });
}

// A definition of the test's own: a first track of 26 FM sectors of 128 bytes that lies outside
// the CP/M disk (offset 13 sectors of 256 bytes), then tracks of 26 MFM sectors of 256 bytes;
// the media byte of a 2HD disk, on which such tracks fit.
const std::string own_diskdefs = R"(
diskdef fm8
  seclen 256
  tracks 153
  sectrk 26
  blocksize 2048
  maxdir 128
  skew 0
  boottrk 1
  offset 13sec
  os 2.2
  d88:cylinders 77
  d88:heads 2
  d88:sectors 26
  d88:track0 26 128 fm
  d88:media 0x20
end
)";
const test::d88_shape fm8_shape = {77, 2, {26, 256, false}, {26, 128, true}, 0x20};

// A Kaypro 4, cpmtools' kpiv with its shape: sectors 0-9 on side 0 and 10-19 on side 1, every
// header saying head 0.
const std::string kaypro4_diskdefs = "diskdef kp4\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n"
                                     "  maxdir 64\n  dirblks 2\n  skew 0\n  boottrk 1\n  os 2.2\n  d88:cylinders 40\n"
                                     "  d88:heads 2\n  d88:sectors 10\n  d88:numbers 0 10\n  d88:headbytes 0\nend\n";
const test::d88_shape kaypro4_shape = {40, 2, {10, 512, false}, {10, 512, false}, 0x00, 1, 0, {0, 10}, {0, 0}};
constexpr long fm8_system_bytes = 26 * 128 + 26 * 256;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

test::streams_result run(const test::temp_dir& dir, const std::string& program, const std::string& args)
{
    return test::run_apart(dir.path(), test::program(program) + " " + args);
}

// The image imgnew is to write: the shape framed in order around a raw disk of 0xE5 bytes that
// starts with `boot`, the title at the start of the header.
bytes expected_image(const test::d88_shape& shape, const bytes& boot = {}, const std::string& title = "")
{
    bytes raw(static_cast<std::size_t>(shape.raw_bytes()), 0xE5);
    std::copy(boot.begin(), boot.end(), raw.begin());
    bytes image = test::frame_raw(shape, raw, test::placement::in_order);
    std::copy(title.begin(), title.end(), image.begin());
    return image;
}

// floptool identifies the image in `dir` as D88 and converts it to MFI with the shape's
// cylinders and heads.
void expect_floptool_reads(const test::temp_dir& dir, const std::string& name, const test::d88_shape& shape)
{
    const test::run_result id = test::run(dir.path(), "floptool identify " + name + " 2>&1");
    EXPECT_EQ(id.status, 0) << id.output;
    EXPECT_NE(id.output.find("D88 disk image"), std::string::npos) << id.output;
    const test::run_result convert = test::run(dir.path(), "floptool flopconvert d88 mfi " + name + " floptool.mfi 2>&1");
    ASSERT_EQ(convert.status, 0) << convert.output;
    const bytes mfi = test::read_file(dir / "floptool.mfi");
    ASSERT_GE(mfi.size(), 24u);
    EXPECT_EQ(std::string(mfi.begin(), mfi.begin() + 15), "MAMEFLOPPYIMAGE");
    EXPECT_EQ(test::d88::get4(mfi, 16), static_cast<std::uint32_t>(shape.cylinders)) << "cylinders";
    EXPECT_EQ(test::d88::get4(mfi, 20), static_cast<std::uint32_t>(shape.heads)) << "heads";
}

// What the folder holds: names, kinds, sizes, modes and contents.
std::string snapshot(const test::temp_dir& dir)
{
    return test::run(dir.path(), "find . -printf '%p %y %s %m\\n' | sort; find . -type f -exec md5sum {} + | sort").output;
}

class Imgnew : public testing::TestWithParam<built_in> {};

}  // namespace

// The image is the format's shape framed in order around a disk of 0xE5 bytes, with no title;
// d88cpm is the format when none is named.
TEST_P(Imgnew, FramesTheBlankDisk)
{
    const built_in& f = GetParam();
    test::temp_dir dir;
    const test::streams_result r = run(dir, "imgnew", std::string("-f ") + f.name + " new.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(test::same(test::read_file(dir / "new.d88"), expected_image(f.shape)));
    if (f.name == std::string("d88cpm")) {
        ASSERT_EQ(run(dir, "imgnew", "default.d88").status, 0);
        EXPECT_TRUE(test::same(test::read_file(dir / "default.d88"), expected_image(f.shape)));
    }
}

// floptool reads the new image as a D88 disk of its shape; its raw disk is what mkfs.cpm makes
// of a file of 0xE5 bytes, and fsck.cpm and cpmls find it sound and empty.
TEST_P(Imgnew, PeersReadTheBlankDisk)
{
    const built_in& f = GetParam();
    test::temp_dir dir, peer;
    test::write_diskdefs(peer);
    ASSERT_EQ(run(dir, "imgnew", std::string("-f ") + f.name + " new.d88").status, 0);
    expect_floptool_reads(dir, "new.d88", f.shape);

    const test::streams_result raw = run(dir, "imgraw", std::string("-f ") + f.name + " new.d88 " + peer / "new.img");
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::string fmt = std::string(" -f ") + f.name + " ";
    const test::run_result fsck = test::run(peer.path(), "fsck.cpm -n" + fmt + "new.img 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;
    const test::run_result ls = test::run(peer.path(), "cpmls" + fmt + "new.img 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_EQ(ls.output, "");

    test::write_file(peer / "made.img", bytes(static_cast<std::size_t>(f.shape.raw_bytes()), 0xE5));
    const test::run_result mkfs = test::run(peer.path(), "mkfs.cpm" + fmt + "made.img 2>&1");
    ASSERT_EQ(mkfs.status, 0) << mkfs.output;
    // The fill after the QX-10's system tracks is no track's: imgraw writes it as 0xFF bytes.
    bytes made = test::read_file(peer / "made.img");
    const long fill_at = f.shape.raw_start(f.shape.first_tracks) - f.shape.fill;
    std::fill_n(made.begin() + fill_at, f.shape.fill, 0xFF);
    EXPECT_TRUE(test::same(test::read_file(peer / "new.img"), made));
}

// The other programs work on the new disk: files stored, listed, fetched back, one erased, and
// the result checked clean. Only x1 and fm7 are named; the others are found by their shape.
TEST_P(Imgnew, SessionOnTheNewDisk)
{
    const built_in& f = GetParam();
    test::temp_dir dir;
    const std::string fmt = f.named ? std::string("-f ") + f.name + " " : "";
    const bytes program = test::pattern(20000, 1);
    test::write_file(dir / "prog.com", program);
    test::write_file(dir / "notes.txt", text("one line\r\nand another\r\n"));
    ASSERT_EQ(test::run(dir.path(), "mkdir back").status, 0);
    ASSERT_EQ(run(dir, "imgnew", std::string("-f ") + f.name + " new.d88").status, 0);

    test::streams_result r = run(dir, "imgstow", fmt + "new.d88 prog.com notes.txt new.d88");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run(dir, "imgdir", fmt + "new.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 0:PROG.COM "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0:NOTES.TXT "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 files,"), std::string::npos) << r.out;

    r = run(dir, "imgfetch", fmt + "new.d88 prog.com back");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same(test::read_file(dir / "back/prog.com"), test::padded_to_records(program)));
    r = run(dir, "imgfetch", "-t " + fmt + "new.d88 notes.txt back");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same(test::read_file(dir / "back/notes.txt"), text("one line\nand another\n")));

    r = run(dir, "imgerase", fmt + "new.d88 prog.com new.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(dir, "imgcheck", fmt + "new.d88");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "new.d88: clean\n");
    r = run(dir, "imgdir", fmt + "new.d88");
    EXPECT_EQ(r.out.find("PROG.COM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 file,"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, Imgnew, testing::ValuesIn(built_ins), test::name_label<built_in>);

// -b puts a file's bytes at raw byte 0, up to the whole system area, the rest 0xE5; -n puts up
// to 16 bytes of title in the header. Neither touches the directory.
TEST(ImgnewOptions, BootFileAndTitle)
{
    const struct {
        const char* format;
        long boot;  // bytes of the boot file; -1: no -b
        std::string title;
    } cases[] = {
        {"d88cpm", find_built_in("d88cpm").system_bytes, "sixteen bytes!!!"},
        {"x1", find_built_in("x1").system_bytes, "X1 DISK"},
        {"qx10", 1, "A"},
        {"qx10", qx10_boot_room, "WHOLE"},  // the system tracks hold it all
        {"ibm-3740", 0, ""},
        {"fm7", -1, "FM-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " with " + std::to_string(c.boot) + " boot bytes, title " + c.title);
        test::temp_dir dir;
        const bytes boot = c.boot < 0 ? bytes{} : test::pattern(static_cast<std::size_t>(c.boot), 5);
        test::write_file(dir / "boot.bin", boot);
        const std::string args = std::string("-f ") + c.format + (c.boot < 0 ? "" : " -b boot.bin") + " -n " +
                                 test::quote(c.title) + " new.d88";
        const test::streams_result r = run(dir, "imgnew", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const bytes image = test::read_file(dir / "new.d88");
        EXPECT_TRUE(test::same(image, expected_image(find_built_in(c.format).shape, boot, c.title)));
        const test::streams_result check = run(dir, "imgcheck", std::string("-f ") + c.format + " new.d88");
        EXPECT_EQ(check.out, "new.d88: clean\n") << check.err;
    }
}

// The QX-10's system tracks are framed as 16 MFM sectors of 256 bytes, the others as 10 of 512;
// a boot file fills the system tracks, and a byte more is refused, as the fill is no track's.
TEST(ImgnewOptions, QX10SystemTracks)
{
    test::temp_dir dir;
    test::write_file(dir / "boot.bin", test::pattern(qx10_boot_room, 9));
    test::write_file(dir / "big.bin", test::pattern(qx10_boot_room + 1, 9));
    ASSERT_EQ(run(dir, "imgnew", "-f qx10 -b boot.bin new.d88").status, 0);
    const bytes image = test::read_file(dir / "new.d88");
    EXPECT_EQ(image.size(), 688u + 4 * 16 * (16 + 256) + 76 * 10 * (16 + 512));
    test::each_record(image, [&](int track, long at, int size) {
        const bool system = track < 4;
        EXPECT_EQ(size, system ? 256 : 512) << "track " << track;
        EXPECT_EQ(image[at + 3], system ? 1 : 2) << "size code, track " << track;
        EXPECT_EQ(test::d88::get2(image, at + 4), system ? 16u : 10u) << "track " << track;
    });
    EXPECT_EQ(test::raw_view(image), [] {
        bytes raw(409600 - 4096, 0xE5);
        const bytes boot = test::pattern(qx10_boot_room, 9);
        std::copy(boot.begin(), boot.end(), raw.begin());
        return raw;
    }());
    expect_floptool_reads(dir, "new.d88", qx10_shape);
    EXPECT_EQ(run(dir, "imgcheck", "-f qx10 new.d88").out, "new.d88: clean\n");
    const test::streams_result big = run(dir, "imgnew", "-f qx10 -b big.bin big.d88");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "system area full\n");
    EXPECT_FALSE(test::exists(dir / "big.d88"));
}

// A format of the test's own: the first track is framed as 26 FM sectors of 128 bytes, the
// others as 26 MFM sectors of 256; the system area counts the offset, so a boot file fills that
// first track and the system track after it, and a byte more is refused.
TEST(ImgnewOptions, OwnFormatWithAFirstTrackOfItsOwn)
{
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(own_diskdefs));
    const bytes boot = test::pattern(fm8_system_bytes, 8);
    test::write_file(dir / "boot.bin", boot);
    test::write_file(dir / "big.bin", test::pattern(fm8_system_bytes + 1, 8));
    const test::streams_result r = run(dir, "imgnew", "-f fm8 -b boot.bin -n FM8 new.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes image = test::read_file(dir / "new.d88");
    EXPECT_TRUE(test::same(image, expected_image(fm8_shape, boot, "FM8")));

    int first_track_records = 0;
    test::each_record(image, [&](int track, long at, int size) {
        const bool first = track == 0;
        first_track_records += first;
        EXPECT_EQ(size, first ? 128 : 256) << "track " << track;
        EXPECT_EQ(image[at + 3], first ? 0 : 1) << "size code, track " << track;
        EXPECT_EQ(test::d88::get2(image, at + 4), 26u) << "track " << track;
        EXPECT_EQ(image[at + 6], first ? 0x40 : 0x00) << "density, track " << track;
    });
    EXPECT_EQ(first_track_records, 26);
    expect_floptool_reads(dir, "new.d88", fm8_shape);
    const test::streams_result check = run(dir, "imgcheck", "-f fm8 new.d88");
    EXPECT_EQ(check.out, "new.d88: clean\n") << check.err;

    const test::streams_result big = run(dir, "imgnew", "-f fm8 -b big.bin big.d88");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "system area full\n");
    EXPECT_FALSE(test::exists(dir / "big.d88"));
}

// A format whose disk numbers its sectors and heads its own way: every header as it says, the
// image found to be of it without -f, and its raw disk the one mkfs.cpm -f kpiv makes.
TEST(ImgnewOptions, SectorsNumberedAsTheirDiskNumbersThem)
{
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(kaypro4_diskdefs));
    const test::streams_result r = run(dir, "imgnew", "-f kp4 new.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes image = test::read_file(dir / "new.d88");
    EXPECT_TRUE(test::same(image, expected_image(kaypro4_shape)));
    std::vector<int> numbers[2];
    test::each_record(image, [&](int track, long at, int) {
        EXPECT_EQ(image[at + 1], 0) << "head byte, track " << track;
        if (track < 2) numbers[track].push_back(image[at + 2]);
    });
    EXPECT_EQ(numbers[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(numbers[1], (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    expect_floptool_reads(dir, "new.d88", kaypro4_shape);
    EXPECT_EQ(run(dir, "imgcheck", "new.d88").out, "new.d88: clean\n");
    EXPECT_EQ(run(dir, "imgdir", "new.d88").out, "0 files, 0K used, 390K free, 64 of 64 entries free\n");

    ASSERT_EQ(run(dir, "imgraw", "new.d88 new.img").status, 0);
    test::temp_dir peer;
    test::write_file(peer / "disk.img", bytes(409600, 0xE5));
    const test::run_result made = test::run(peer.path(), "mkfs.cpm -f kpiv disk.img 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(test::same(test::read_file(dir / "new.img"), test::read_file(peer / "disk.img")));
}

// Every failure: its one message on standard error, status 1, nothing on standard output, and
// the folder as it was, a file at the output included.
TEST(ImgnewErrors, NothingIsWritten)
{
    const std::string usage = "usage: imgnew [-f format] [-b boot.bin] [-n title] [-t] [-L label] output.d88\n";
    const std::string defs = "diskdef noshape\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n"
                             "  maxdir 64\n  boottrk 2\nend\n"
                             "diskdef broken\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 1000\n"
                             "  maxdir 64\n  boottrk 2\nend\n"
                             "diskdef huge\n  seclen 16384\n  tracks 4\n  sectrk 8\n  blocksize 16384\n  maxdir 64\n"
                             "  boottrk 1\n  d88:cylinders 82\n  d88:heads 2\n  d88:sectors 255\nend\n"
                             // A fixed length that no image of its shape has.
                             "diskdef long\n  seclen 256\n  tracks 8\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n"
                             "  boottrk 2\n  d88:cylinders 64\n  d88:heads 2\n  d88:sectors 8\n  d88:system 9 6 128 fm\n"
                             "  d88:length 348848\nend\n";
    const struct {
        std::string args;
        std::string message;
        const char* limit = "";  // a shell command run first
    } cases[] = {
        {"", usage},
        {"a.d88 b.d88", usage},
        {"-x new.d88", usage},
        {"-f", usage},
        {"-b boot.bin", usage},
        {"new.d88 -n T", usage},
        {"-n seventeen_bytes__ new.d88", "title longer than 16 bytes\n"},
        {"-b big.bin new.d88", "system area full\n"},
        // 6,657 bytes fit the default disk's system area, not the 8" disk's.
        {"-f ibm-3740 -b b6657.bin new.d88", "system area full\n"},
        {"-f noshape new.d88", "no shape for format noshape: its definition needs d88:cylinders, d88:heads and d88:sectors\n"},
        {"-f nosuch new.d88", "unknown format nosuch\n"},
        {"-f broken new.d88", "bad format broken: diskdefs: blocksize: 1000 is not from 1024 to 16384 (line 13)\n"},
        // The image would take 685 MB, past the limit of every image.
        {"-f huge new.d88", "bad format huge: diskdefs: d88:cylinders: the shape's image takes 685848688 bytes, past the "
                            "16 MiB an image may take: give it fewer cylinders, heads or sectors (the disk needs 524288 "
                            "bytes) (line 24)\n"},
        {"-f long new.d88", "bad format long: diskdefs: d88:length: 348848 bytes, but the shape's image takes 267408: give "
                            "d88:length 267408 or leave it out (line 39)\n"},
        {"-b missing new.d88", "cannot open missing\n"},
        {"-b folder new.d88", "cannot read folder\n"},
        {"out", "not an image out\n"},
        {"folder", "not an image folder\n"},
        {"nowhere/new.d88", "cannot open nowhere/new.d88\n"},
        {"new.d88", "cannot write new.d88\n", "ulimit -f 100 && "},
    };
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(defs));
    test::write_file(dir / "big.bin", test::pattern(8193, 2));
    test::write_file(dir / "b6657.bin", test::pattern(6657, 3));
    test::write_file(dir / "out", test::pattern(1000, 4));
    ASSERT_EQ(test::run(dir.path(), "mkdir folder").status, 0);
    ASSERT_EQ(run(dir, "imgnew", "-b b6657.bin fits.d88").status, 0);
    test::run(dir.path(), "rm fits.d88");
    const std::string before = snapshot(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE("imgnew " + c.args);
        const test::streams_result r = test::run_apart(dir.path(), c.limit + test::program("imgnew") + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(snapshot(dir), before);
    }
}

// An image at the output, of any format and however many disks its file holds, is replaced
// whole by the new disk.
TEST(ImgnewOutput, ReplacesAnExistingImage)
{
    test::temp_dir work;
    ASSERT_EQ(run(work, "imgnew", "-f x1 x1.d88").status, 0);
    test::write_file(work / "hello.txt", text("hello\r\n"));
    ASSERT_EQ(run(work, "imgstow", "-f x1 x1.d88 hello.txt x1.d88").status, 0);
    bytes two_disks = test::fresh_image();
    two_disks.insert(two_disks.end(), test::fresh_image().begin(), test::fresh_image().end());

    const struct {
        const char* what;
        bytes old;
        const char* format;
    } cases[] = {
        {"imgforge's image", test::fresh_image(), "d88cpm"},
        {"an X1 disk with a file", test::read_file(work / "x1.d88"), "qx10"},
        {"a file of two disks", two_disks, "ibm-3740"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::temp_dir dir;
        test::write_file(dir / "disk.d88", c.old);
        const test::streams_result r = run(dir, "imgnew", std::string("-f ") + c.format + " -n NEW disk.d88");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::same(test::read_file(dir / "disk.d88"), expected_image(find_built_in(c.format).shape, {}, "NEW")));
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"disk.d88"});
    }
}

TEST(ImgnewOptions, HelpAndVersion)
{
    test::temp_dir dir;
    const test::streams_result help = run(dir, "imgnew", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: imgnew [-f format] [-b boot.bin] [-n title] [-t] [-L label] output.d88\n", 0), 0u) << help.out;
    for (const char* option : {"\n  -f format ", "\n  -b boot.bin ", "\n  -n title "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");
    const test::streams_result version = run(dir, "imgnew", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "imgnew 1.0.0\n");
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}
