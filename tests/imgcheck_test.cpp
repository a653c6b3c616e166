// imgcheck as a user runs it: every image the other tools write is clean, each kind of fault gets
// its line and status 1, and where the fault lies in the CP/M file system fsck.cpm sees it too.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "default_disk.h"
#include "support.h"

using test::bytes;

namespace {

using namespace disk;

const std::string imgcheck = test::program("imgcheck");

// What one run left behind. Problems are expected as lines on standard output and failures to run
// on standard error, so the two are held apart and a test can require either to be empty.
struct checked {
    int status;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// Runs imgcheck on `image`, written as disk.d88 into `dir`; the image must be as it was after.
checked check(const test::temp_dir& dir, const bytes& image)
{
    // Standard error goes to a file in a second directory, so the run leaves `dir` holding nothing
    // from this helper but disk.d88.
    test::temp_dir scratch;
    test::write_file(dir / "disk.d88", image);
    const test::run_result r = test::run(dir.path(), imgcheck + " disk.d88 2>" + test::quote(scratch / "err"));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return one. A failure here is recorded and the caller still gets its result.
    EXPECT_TRUE(test::same(test::read_file(dir / "disk.d88"), image)) << "imgcheck changed the image";
    const bytes err = test::read_file(scratch / "err");
    checked c{r.status, {}, std::string(err.begin(), err.end())};
    std::istringstream out(r.output);
    // The newline that ends the output adds no empty element, so "a\nb\n" gives two lines. Output
    // that is empty gives no lines at all, and callers must rule that out before they take the
    // last one.
    for (std::string line; std::getline(out, line);) c.lines.push_back(line);
    return c;
}

// fsck.cpm -n on the image's sectors as a raw disk: its status and what it printed.
test::run_result fsck(const bytes& image)
{
    // Each call has a directory of its own. The disk definitions are written there because
    // cpmtools looks for a diskdefs file in the current directory, and the command runs in this
    // one.
    test::temp_dir dir;
    test::write_diskdefs(dir);
    test::write_file(dir / "disk.img", test::raw(image));
    // With -n fsck.cpm only checks and repairs nothing. Both streams are joined so that a search
    // for "Error" finds the word whichever stream carries it.
    return test::run(dir.path(), std::string("fsck.cpm -n -f ") + test::diskdef + " disk.img 2>&1");
}

// Holds an image to two judges: imgcheck must exit 0 with its one "clean" line and no errors, then
// fsck.cpm must agree on the same sectors. That way a fault that imgcheck overlooks in the file
// system can still fail the test.
void expect_clean(const bytes& image, const std::string& what)
{
    SCOPED_TRACE(what);
    test::temp_dir dir;
    const checked c = check(dir, image);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.lines, std::vector<std::string>{"disk.d88: clean"});
    EXPECT_EQ(c.errors, "");
    const test::run_result peer = fsck(image);
    EXPECT_EQ(peer.status, 0) << peer.output;
    // The text is searched as well as the status, so a reported error fails the test even if the
    // exit status is 0.
    EXPECT_EQ(peer.output.find("Error"), std::string::npos) << peer.output;
}

// Host files of these sizes, stored by imgstow into `image` in one run.
bytes stowed(const bytes& image, const std::vector<std::size_t>& sizes)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", image);
    std::string args;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The index keeps names distinct when two sizes are equal: a size of 128 at index 3 gives
        // 128_3. It also seeds the pattern, so that files of one size can differ in content.
        const std::string name = std::to_string(sizes[i]) + "_" + std::to_string(i);
        test::write_file(dir / name, test::pattern(sizes[i], static_cast<unsigned>(i)));
        args += " " + name;
    }
    const test::run_result r = test::run(dir.path(), test::imgstow() + " in.d88" + args + " out.d88");
    // A throw, since a function with a return value cannot use ASSERT. It ends the calling test
    // here instead of letting it go on with an output file that may not exist.
    if (r.status != 0) throw std::runtime_error("imgstow failed: " + r.output);
    return test::read_file(dir / "out.d88");
}

// Offset of a sector record in the image, with `i` counted from 0 in file order. The track table
// has a slot for each side, so side 0 of a track is slot track * 2. A record is 272 bytes, a
// 16-byte header and 256 of data, so i = 2 lies 544 bytes into the track.
long record_at(int track, int i) { return track_offset(track * 2) + long{i} * sector_record_bytes; }
// Offset in the D88 image of directory entry `i`, from 0. It goes through entry_position rather
// than a plain multiple of the entry size, because sector headers lie between the directory's
// sectors.
long entry_at(int i) { return entry_position(track_offset(directory_track * 2), i); }
// The suffix by which imgcheck's lines give a place in the image, leading space included. Expected
// lines are built with it, so they follow the layout constants.
std::string offset(long at) { return " (offset " + std::to_string(at) + ")"; }

// Overwrites four bytes in place, low byte first, as D88 stores its sizes and track offsets. For
// example 348000, 0x54F60, becomes 60 4F 05 00. The image must already reach at + 4; nothing is
// extended.
void put4(bytes& image, long at, std::uint32_t value)
{
    for (int b = 0; b < 4; ++b) image[at + b] = value >> (8 * b) & 0xFF;
}

}  // namespace

TEST(Imgcheck, ImagesTheToolsWriteAreClean)
{
    // Sizes at the edges of the layout: no data, one byte, one full record of 128, 128 full
    // records, one byte more than the 32,768 that a directory entry covers, and 313,344, which is
    // 153 blocks of 2,048 and fills the disk.
    for (const std::size_t program : {0, 1, 128, 16384, 32769, 313344}) {
        test::inputs sizes;
        sizes.program = program;
        expect_clean(test::forged_image(sizes), "imgforge, width.com of " + std::to_string(program) + " bytes");
    }
    // These take 0, 1, 1, 1, 8, 16 and 17 blocks, 44 in all. The pairs 127 and 128, and 32,768 and
    // 32,769, lie on either side of a record's and an entry's end.
    const bytes some = stowed(test::fresh_image(), {0, 1, 127, 128, 16384, 32768, 32769});
    expect_clean(some, "imgstow, files of 0 to 32,769 bytes");
    // Blocks 2-154 less WIDTH.COM's and those the first run took: the rest of the disk in one file.
    expect_clean(stowed(some, {(153 - 1 - (1 + 1 + 1 + 1 + 8 + 16 + 17)) * 2048}), "imgstow, a file that fills the disk");
}

// Disks that cpmtools wrote: several users, attributes, a file removed, an empty file and one
// that fills the disk, with the last-record byte counts that cpmcp keeps.
TEST(Imgcheck, DisksThatCpmtoolsWroteAreClean)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::string f = std::string(" -f ") + test::diskdef + " ";
    // The commands are chained with && into one shell line, so the first that fails stops the rest
    // and its status reaches the single assertion below.
    std::string commands = "mkfs.cpm" + f + "disk.img";
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"empty", 0}, {"one", 1}, {"odd", 1000}, {"two", 32769}, {"gone", 5000}, {"big", 100000}}) {
        test::write_file(dir / name, test::pattern(size, static_cast<unsigned>(size)));
        // The prefix is the CP/M user number: "odd" goes to user 3, "two" to user 15, the highest
        // that imgcheck accepts, and the others to user 0.
        commands += " && cpmcp" + f + "disk.img " + name + (name == "odd" ? " 3:" : name == "two" ? " 15:" : " 0:");
    }
    // CP/M keeps these attributes in bit 7 of the extension's bytes, so a clean result here shows
    // that imgcheck masks that bit before it judges a name.
    commands += " && cpmchattr" + f + "disk.img rsa 0:one && cpmchattr" + f + "disk.img s 3:odd";
    // The 5,000 bytes of "gone" took three blocks and were copied before "big", so removing it
    // frees space among used blocks and leaves released entries in the directory.
    commands += " && cpmrm" + f + "disk.img 0:gone";
    const test::run_result made = test::run(dir.path(), commands + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // mkfs.cpm writes the disk only as far as the directory, and cpmcp as far as the last block
    // it writes: the sectors past that are unused.
    bytes raw = test::read_file(dir / "disk.img");
    // Brings the raw disk to its full size before it is framed as D88, padding with the byte that
    // marks a free directory entry.
    raw.resize(raw_bytes, free_entry);
    const bytes image = test::d88_from_raw(raw);
    expect_clean(image, "cpmtools");

    // Then the rest of the disk in one file.
    test::write_file(dir / "disk.img", test::raw(image));
    // Blocks 2-154 less those of the files left (none for the empty one).
    test::write_file(dir / "rest", test::pattern((153 - (1 + 1 + 17 + 49)) * 2048, 9));
    // The file is 85 blocks, 174,080 bytes. It fits only if cpmcp also uses the blocks that "gone"
    // gave back.
    const test::run_result full = test::run(dir.path(), "cpmcp" + f + "disk.img rest 0: 2>&1");
    ASSERT_EQ(full.status, 0) << full.output;
    raw = test::read_file(dir / "disk.img");
    // No padding is needed this time: disk.img was rewritten at full size above, and cpmcp writes
    // inside it.
    ASSERT_EQ(raw.size(), std::size_t{raw_bytes});
    expect_clean(test::d88_from_raw(raw), "cpmtools, a full disk");
}

// One fault each, for every kind of problem: the line that names it, status 1, the count last.
TEST(Imgcheck, EachFaultGetsItsLine)
{
    // WIDTH.COM in entry 0 (block 2); A.TXT of 100 bytes in entry 1 (block 3); B.DAT of 40,000
    // bytes in entries 2 (blocks 4-19) and 3 (313 - 256 = 57 records, blocks 20-23).
    const bytes base = [] {
        test::temp_dir dir;
        test::write_file(dir / "in.d88", test::fresh_image());
        test::write_file(dir / "a.txt", test::pattern(100, 1));
        test::write_file(dir / "b.dat", test::pattern(40000, 2));
        test::run(dir.path(), test::imgstow() + " in.d88 a.txt b.dat out.d88");
        return test::read_file(dir / "out.d88");
    }();
    // The rows below name entries and blocks by number, so the layout they rest on is checked
    // first. If imgstow placed the files otherwise, the test stops here rather than in dozens of
    // misleading rows.
    ASSERT_EQ(base[entry_at(3) + entry_rc], 57);
    ASSERT_EQ(base[entry_at(3) + entry_blocks + 3], 23);

    // Index 2 is the third record, which holds sector 3 in the base image. Rows that spoil the
    // sector number itself expect "record 3" instead, as the number can no longer name the place.
    const std::string track5 = "track 5 sector 3" + offset(record_at(5, 2));
    // Makes a fault that sets one byte of that sector's 16-byte header. The inner lambda captures
    // by value because it runs long after `field` and `value` are gone. Two-byte fields are
    // little-endian, so clearing byte 15 turns a data size of 256, 0x0100, into 0.
    auto header = [](int field, int value) {
        return [=](bytes& b) { b[record_at(5, 2) + field] = static_cast<unsigned char>(value); };
    };
    // The same for one byte of directory entry `i`. An example is entry_ex set to 4 in entry 3: an
    // entry spans two extents of 16K, so 4 means entry number 2, and number 1 of B.DAT is then
    // missing.
    auto in_entry = [](int i, int field, int value) {
        return [=](bytes& b) { b[entry_at(i) + field] = static_cast<unsigned char>(value); };
    };
    struct row {
        const char* fault;
        // Spoils a copy of the base image in place. It may also change the image's length, as the
        // first two rows do.
        std::function<void(bytes&)> make;
        std::string line;
        // False for faults in the D88 framing, which a raw disk does not carry, and for the few
        // directory faults that fsck.cpm lets pass.
        bool in_file_system;  // fsck.cpm -n must report it too
    } rows[] = {
        {"short file", [](bytes& b) { b.resize(300000); }, "file: ends at offset 300000, 48848 bytes short of 348848", false},
        {"bytes past the end", [](bytes& b) { b.resize(b.size() + 1000, 0xFF); },
         "file: 1000 bytes past the end of the image at offset 348848", false},
        {"disk size", [](bytes& b) { put4(b, header_size, 348000); }, "header (offset 28): disk size 348000, not 348848", false},
        {"track missing", [](bytes& b) { put4(b, track_table_offset + 8 * 40, 0); },
         "track 40: no entry in the track table (offset 352)", false},
        {"track outside", [](bytes& b) { put4(b, track_table_offset + 8 * 79, image_bytes - 100); },
         "track 79: at offset 348748, runs past offset 348848, where the image ends", false},
        {"track in the header", [](bytes& b) { put4(b, track_table_offset + 8 * 10, 100); },
         "track 10: at offset 100, inside the header", false},
        {"tracks overlapping", [](bytes& b) { put4(b, track_table_offset + 8 * 10, track_offset(22) + 16); },
         "track 10: at offset " + std::to_string(track_offset(22) + 16) + ", overlaps track 11", false},
        {"entry for side 1", [](bytes& b) { put4(b, track_table_offset + 4, 5040); },
         "track table (offset 36): entry 5040 for track 0 side 1, which the disk does not have", false},
        {"entry for track 80", [](bytes& b) { put4(b, track_table_offset + 8 * 80, 5040); },
         "track table (offset 672): entry 5040 for track 80 side 0, which the disk does not have", false},
        {"cylinder", header(0, 4), track5 + ": cylinder 4, not 5", false},
        {"head", header(1, 1), track5 + ": head 1, not 0", false},
        {"sector number", header(2, 17), "track 5 record 3" + offset(record_at(5, 2)) + ": sector number 17, not 1-16", false},
        {"sector number twice", header(2, 2), "track 5 record 3" + offset(record_at(5, 2)) + ": sector number 2, as record 2", false},
        {"sector missing", header(2, 0), "track 5: no sector 3", false},
        {"size code", header(3, 2), track5 + ": size code 2, not 1", false},
        {"sector count", header(4, 15), track5 + ": sector count 15, not 16", false},
        {"data size", header(15, 0), track5 + ": data size 0, not 256", false},
        {"deleted data", header(7, 0x10), track5 + ": deleted-data mark 0x10", false},
        {"error status", header(8, 0xB0), track5 + ": error status 0xB0", false},
        {"user byte", in_entry(1, entry_user, 0x20), "entry 1" + offset(entry_at(1)) + ": user byte 0x20, not 0-15 or 0xE5", true},
        {"name byte", in_entry(1, 2, 0x01), "entry 1" + offset(entry_at(1)) + ": name byte 2 is 0x01, outside 0x20-0x7E", true},
        {"name byte with bit 7", in_entry(1, 2, 0x81),
         "entry 1" + offset(entry_at(1)) + ": name byte 2 is 0x81, outside 0x20-0x7E once bit 7 is masked", true},
        // fsck.cpm takes 0x7F in a name.
        {"name byte 0x7F", in_entry(1, 10, 0xFF),
         "entry 1" + offset(entry_at(1)) + ": name byte 10 is 0xFF, outside 0x20-0x7E once bit 7 is masked", false},
        {"name of spaces", [](bytes& b) { std::fill_n(b.begin() + entry_at(1) + entry_name, name_bytes, ' '); },
         "entry 1" + offset(entry_at(1)) + ": name of spaces only", true},
        {"name byte '*'", in_entry(1, 3, '*'), "entry 1" + offset(entry_at(1)) + ": name byte 3 is 0x2A, '*', which no name holds", true},
        {"name byte '?' with bit 7", in_entry(1, 1, 0xBF),
         "entry 1" + offset(entry_at(1)) + ": name byte 1 is 0xBF, '?' once bit 7 is masked, which no name holds", true},
        {"extension byte '.'", in_entry(1, 10, '.'), "entry 1" + offset(entry_at(1)) + ": name byte 10 is 0x2E, '.', which no name holds", true},
        {"record count", in_entry(1, entry_rc, 129), "entry 1" + offset(entry_at(1)) + ": record count 129, above 128", true},
        {"record count below 128 before the last entry", in_entry(2, entry_rc, 100),
         "entry 2" + offset(entry_at(2)) + ": record count 100, below 128 before the file's last entry", true},
        {"the directory's block", in_entry(1, entry_blocks, 1), "entry 1" + offset(entry_at(1)) + ": block 1, not 2-155", true},
        {"a block past the disk", in_entry(1, entry_blocks, 200), "entry 1" + offset(entry_at(1)) + ": block 200, not 2-155", true},
        {"block 156", in_entry(1, entry_blocks, 156), "entry 1" + offset(entry_at(1)) + ": block 156, not 2-155", true},
        {"last record byte count", in_entry(1, entry_s1, 129),
         "entry 1" + offset(entry_at(1)) + ": last record byte count 129, above 128", true},
        {"a block twice in one entry", in_entry(3, entry_blocks + 3, 20), "block 20: claimed twice by entry 3", true},
        {"a block in two entries", in_entry(1, entry_blocks, 4), "block 4: claimed by entry 1 and entry 2", true},
        // fsck.cpm does not look for a gap in a file's entry numbers.
        {"entry number missing", in_entry(3, entry_ex, 4), "file 0:B.DAT: entry number 1 missing", false},
        {"entry number twice",
         [](bytes& b) {
             // Entry 5 is free in the base image, so the copy gives A.TXT a second entry with the
             // same number and overwrites no other file.
             std::copy_n(b.begin() + entry_at(1), entry_bytes, b.begin() + entry_at(5));
             // Block 30 belongs to no file. Without this line both entries would claim block 3,
             // and the image would have a second fault besides the repeated entry number.
             b[entry_at(5) + entry_blocks] = 30;
         },
         "file 0:A.TXT: entry number 0 in entry 1 and entry 5", true},
        {"more blocks than records need", in_entry(1, entry_blocks + 1, 30),
         "entry 1" + offset(entry_at(1)) + ": lists 2 blocks; 1 record needs 1", true},
        {"fewer blocks than records need", in_entry(3, entry_blocks + 3, 0),
         "entry 3" + offset(entry_at(3)) + ": lists 3 blocks; 57 records need 4", true},
    };
    test::temp_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        // A new copy for each row, so that faults do not add up from one row to the next.
        bytes image = base;
        r.make(image);
        const checked c = check(dir, image);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.errors, "");
        // Stops before back() and size() - 1 are used on an empty vector, where the first is
        // undefined and the second wraps round.
        ASSERT_FALSE(c.lines.empty());
        // The line may stand anywhere in the output and others may stand beside it, because one
        // changed byte can break more than one rule. The match is on the whole line, offset
        // included.
        EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), r.line), c.lines.end()) << testing::PrintToString(c.lines);
        // Every line but the last must be a problem, so the count in the summary is checked
        // against the lines really printed, with the singular for one.
        const std::size_t n = c.lines.size() - 1;
        EXPECT_EQ(c.lines.back(), "disk.d88: " + std::to_string(n) + (n == 1 ? " problem" : " problems"));
        if (r.in_file_system) {
            const test::run_result peer = fsck(image);
            EXPECT_NE(peer.status, 0) << peer.output;
            EXPECT_NE(peer.output.find("Error"), std::string::npos) << peer.output;
        }
    }
}

// A file past the read limit is counted only so far.
TEST(Imgcheck, CountsBytesPastTheEndUpToALimit)
{
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", test::fresh_image());
    // Lengthens the file to 20,971,520 bytes without writing them; the added part reads as zeros.
    ASSERT_EQ(test::run(dir.path(), "truncate -s 20M disk.d88").status, 0);
    const test::run_result r = test::run(dir.path(), imgcheck + " disk.d88");
    EXPECT_EQ(r.status, 1);
    // The number shows where reading stops: 348,848 + 16,428,368 is 16,777,216, or 16 MiB. The
    // true excess is 20,622,672 bytes, hence "at least". It still counts as one problem with
    // status 1, not as a failure to run.
    EXPECT_EQ(r.output, "file: at least 16428368 bytes past the end of the image at offset 348848\n"
                        "disk.d88: 1 problem\n");
}

TEST(Imgcheck, CannotRun)
{
    test::temp_dir dir;
    // A directory can be opened but not read as a file, which reaches the "cannot read" message
    // rather than "cannot open".
    test::run(dir.path(), "mkdir folder");
    const std::string usage = "usage: imgcheck [-f format] [-d disk] image.d88\n";
    struct row {
        std::string args, message;
    } rows[] = {
        {"", usage},
        {"a.d88 b.d88", usage},
        {"missing.d88", "cannot open missing.d88\n"},
        {"folder", "cannot read folder\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        const test::run_result run = test::run(dir.path(), imgcheck + " " + r.args + " 2>err");
        // Status 2 means that no check was made, as against 1 for an image with problems. Standard
        // output stays empty, so a script cannot take the message for a finding.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        const bytes err = test::read_file(dir / "err");
        EXPECT_EQ(std::string(err.begin(), err.end()), r.message);
    }
    // Only the redirected error file and the folder may be there: no run created missing.d88 or
    // any other file. This comes before disk.d88 is written below, which would change the list.
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"err", "folder"}));

    test::write_file(dir / "disk.d88", test::fresh_image());
    // The order of the redirections matters. Standard error is first joined to the captured
    // output, and only then is standard output sent to /dev/full, where writes fail for want of
    // space. The other way round, the message would be lost there too.
    const test::run_result full = test::run(dir.path(), imgcheck + " disk.d88 2>&1 >/dev/full");
    // The image is clean, yet the status is not 0: a result that could not be written must not
    // pass for a good one.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.output, "cannot write standard output\n");
}

TEST(Imgcheck, HelpAndVersion)
{
    test::temp_dir dir;
    const test::run_result help = test::run(dir.path(), imgcheck + " --help");
    EXPECT_EQ(help.status, 0);
    // Every option, a line each.
    EXPECT_EQ(help.output, "usage: imgcheck [-f format] [-d disk] image.d88\n"
                           "Reports every problem in a D88 image and its CP/M directory: in every disk\n"
                           "of a file that holds several, or in disk N with -d N.\n"
                           "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                           "  -d N       only disk N of a file that holds several, from 1\n");
    const test::run_result version = test::run(dir.path(), imgcheck + " --version");
    EXPECT_EQ(version.status, 0);
    // Only the start is compared, so the test holds for any version number.
    EXPECT_TRUE(version.output.starts_with("imgcheck ")) << version.output;
}
