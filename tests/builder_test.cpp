/*
 * Runs the imgforge program as a shell command in a temporary folder that holds its four input
 * files, then checks its exit status, its messages and the cpm.d88 it writes. Where an image is
 * expected, forge() writes the inputs, runs the program and reads the image back, and the test
 * compares stretches of the raw disk with the same patterns the inputs were filled with. Tests
 * that spoil an input or the output path prepare the folder themselves and check what is left in
 * it afterwards. The last two hand the image to cpmtools and floptool, so the layout is also
 * judged by programs with their own reading of it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "default_disk.h"
#include "peers.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgforge = test::imgforge();
// In alphabetical order, because SystemAreaBounds compares this list with a folder listing element
// by element.
const std::vector<std::string> input_names = {"cpm.bin", "mybiossr.bin", "mybootsr.bin", "width.com"};

// The parentheses matter: they choose the count-and-value constructor, where braces would ask for
// a list of two bytes.
bytes repeat(std::size_t n, unsigned char byte) { return bytes(n, byte); }

// Joins the parts with no padding between them, so a caller that expects the next part on a new
// sector must wrap the one before in sectors().
bytes concat(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `data` padded with zero bytes to whole sectors.
bytes sectors(bytes data)
{
    // Rounds up to a multiple of 256: 300 bytes give (300 + 255) / 256 = 2 sectors, 512 bytes.
    // Empty data stays empty, and whole sectors gain nothing.
    data.resize((data.size() + disk::sector_bytes - 1) / disk::sector_bytes * disk::sector_bytes, 0);
    return data;
}

// The data bytes of `count` sectors in disk order from (track, sector).
bytes span(const bytes& raw_disk, int track, int sector, int count)
{
    // Sectors count from 1, and a number past 16 runs on into the following tracks: track 0 sector
    // 23 is position 22, which is track 1 sector 7. The range is not checked, so `count` sectors
    // must lie within the raw disk.
    const long from = long{disk::disk_order({track, 0, sector})} * disk::sector_bytes;
    return bytes(raw_disk.begin() + from, raw_disk.begin() + from + long{count} * disk::sector_bytes);
}

// What one run left: its status and output, and the image, which is empty if there is no cpm.d88.
struct forged {
    test::run_result run;
    bytes image;
};

// Does not judge the run itself, since some callers expect it to fail. A test must assert status 0
// before it indexes into the image, which may be empty.
forged forge(const test::temp_dir& dir, const test::inputs& sizes)
{
    test::write_inputs(dir, sizes);
    forged f{test::run(dir.path(), imgforge), {}};
    if (test::exists(dir / "cpm.d88")) f.image = test::read_file(dir / "cpm.d88");
    return f;
}

// Entry fields as (EX, RC, first block, block count); blocks always run on in order.
struct entry_row {
    // EX is that of the last 16 KiB the entry covers and RC the records in it. A full entry holds
    // 16 blocks of 2 KiB, two such extents, so EX goes up by 2 from one full entry to the next.
    int ex, rc, first, count;
};

}  // namespace

TEST(Imgforge, WritesHeaderTrackTableAndSectorHeaders)
{
    test::temp_dir dir;
    const forged f = forge(dir, {});
    ASSERT_EQ(f.run.status, 0) << f.run.output;
    EXPECT_EQ(f.run.output, "");
    // 688 bytes of header and track table (32 + 164 * 4), then 80 tracks of 16 sectors, each a
    // 16-byte header and 256 data bytes: 688 + 80 * 4352 = 348848.
    ASSERT_EQ(f.image.size(), 348848u);

    EXPECT_EQ(bytes(f.image.begin(), f.image.begin() + 27), repeat(27, 0));
    EXPECT_EQ(f.image[27], 0x10);
    EXPECT_EQ(disk::get4(&f.image[28]), 348848u);
    for (int i = 0; i < 164; ++i) {
        // The table has two entries for each cylinder, one a side, and the disk has one side, so
        // odd entries are zero, as are those from 160 on. Entry 4, track 2, is 688 + 2 * 4352 =
        // 9392.
        const std::uint32_t expected = i % 2 == 0 && i < 160 ? 688 + i / 2 * 4352 : 0;
        EXPECT_EQ(disk::track_entry(f.image.data(), i), expected) << "track table entry " << i;
    }
    for (int t = 0; t < 80; ++t)
        for (int s = 1; s <= 16; ++s) {
            const long at = 688 + t * 4352 + (s - 1) * 272;
            const bytes head(f.image.begin() + at, f.image.begin() + at + 16);
            // C, H, R and N, where size code 1 means 256 bytes, then the sector count 16 in two
            // bytes, low byte first. Density, deleted mark, status and the reserved bytes are
            // zero, and the data size closes the header as 0, 1, which is 256.
            const bytes expected = {static_cast<unsigned char>(t), 0, static_cast<unsigned char>(s), 1, 16, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 1};
            ASSERT_EQ(head, expected) << "sector header of track " << t << " sector " << s;
        }
    // The one name beyond the inputs is cpm.d88.
    EXPECT_EQ(test::list_dir(dir.path()).size(), input_names.size() + 1) << "a temporary file was left";
}

TEST(Imgforge, LaysOutSystemDirectoryAndProgramInDiskOrder)
{
    test::temp_dir dir;
    const forged f = forge(dir, {.boot = 300, .system = 4096, .bios = 1000, .program = 100});
    ASSERT_EQ(f.run.status, 0) << f.run.output;
    const bytes raw = test::raw(f.image);

    // A short last piece is padded, so the next image starts on the following sector.
    const bytes system = concat({sectors(test::pattern(300, 1)), test::pattern(4096, 2),
                                 sectors(test::pattern(1000, 3))});
    // The 22 sectors are 2 for the 300-byte boot loader, 16 for the system and 4 for the 1000-byte
    // BIOS. Each input has its own pattern number, so swapped files would show.
    EXPECT_TRUE(test::same(span(raw, 0, 1, 22), system));
    // Unused system sectors hold 0xFF, unlike free directory entries, which must hold 0xE5 to read
    // as deleted.
    EXPECT_TRUE(test::same(span(raw, 0, 1 + 22, 32 - 22), repeat(10 * 256, 0xFF)));

    // 100 bytes make one record, so RC is 1. The first block is 2 because the directory, 4096
    // bytes on track 2, takes blocks 0 and 1.
    const bytes width_entry = {0x00, 'W', 'I', 'D', 'T', 'H', ' ', ' ', ' ', 'C', 'O', 'M', 0, 0, 0, 1, 2,
                               0,    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_TRUE(test::same(span(raw, 2, 1, 16), concat({width_entry, repeat(4096 - 32, 0xE5)})));
    // The same entry at its fixed place in the file, 9392 + 16 for the sector header, so this
    // check does not depend on test::raw.
    EXPECT_EQ(bytes(f.image.begin() + 9408, f.image.begin() + 9440), width_entry);

    EXPECT_TRUE(test::same(span(raw, 3, 1, 1), sectors(test::pattern(100, 4))));
    // Tracks 3 to 79 are 77 tracks of 16 sectors; the program takes the first sector and the rest
    // stay 0xFF.
    EXPECT_TRUE(test::same(span(raw, 3, 2, 77 * 16 - 1), repeat((77 * 16 - 1) * 256, 0xFF)));
}

// The system images may take all 32 sectors of tracks 0 and 1, and not one byte more; an empty
// image takes no sector.
TEST(Imgforge, SystemAreaBounds)
{
    // Room is counted in sectors, each input rounded up by itself. The first row needs 10 + 20 + 2
    // = 32 and fits; one more BIOS byte makes it 33.
    const struct { test::inputs sizes; int status; std::string output; } rows[] = {
        {{.boot = 2560, .system = 5120, .bios = 512}, 0, ""},
        {{.boot = 0, .system = 8192, .bios = 0}, 0, ""},
        {{.boot = 2560, .system = 5120, .bios = 513}, 1, "system area full\n"},
        {{.boot = 0, .system = 8193, .bios = 0}, 1, "system area full\n"},
        {{.boot = 8192, .system = 0, .bios = 1}, 1, "system area full\n"},
    };
    for (const auto& row : rows) {
        test::temp_dir dir;
        const forged f = forge(dir, row.sizes);
        SCOPED_TRACE(std::to_string(row.sizes.boot) + "/" + std::to_string(row.sizes.system) + "/" +
                     std::to_string(row.sizes.bios));
        EXPECT_EQ(f.run.status, row.status);
        EXPECT_EQ(f.run.output, row.output);
        if (row.status != 0) {
            // Exactly the inputs are left: neither an image nor a temporary file.
            EXPECT_EQ(test::list_dir(dir.path()), input_names);
            continue;
        }
        // No padding is needed here, since the sizes in the rows that succeed are multiples of
        // 256.
        const bytes system = concat({test::pattern(row.sizes.boot, 1), test::pattern(row.sizes.system, 2),
                                     test::pattern(row.sizes.bios, 3)});
        EXPECT_TRUE(test::same(span(test::raw(f.image), 0, 1, 32), system));
    }
}

// The directory describes what is stored: blocks 2, 3, ... in order, 16 to an entry, EX and RC
// counting the records; the data stays in whole zero-padded sectors with 0xFF after them, an
// empty file in one zero sector.
TEST(Imgforge, DirectoryDescribesTheStoredProgram)
{
    // 100000 bytes are 782 records: three full entries take 768, and the fourth holds the other 14
    // in block 50 with EX 6. 313344 bytes are the largest program, 153 blocks from 2 to 154; the
    // last entry's 9 blocks are 144 records, one full extent and 16 more, hence EX 19 and RC 16.
    const struct { long size; std::vector<entry_row> entries; } rows[] = {
        {0, {{0, 1, 2, 1}}},
        {128, {{0, 1, 2, 1}}},
        {129, {{0, 2, 2, 1}}},
        {2049, {{0, 17, 2, 2}}},
        {32768, {{1, 128, 2, 16}}},
        {32769, {{1, 128, 2, 16}, {2, 1, 18, 1}}},
        {100000, {{1, 128, 2, 16}, {3, 128, 18, 16}, {5, 128, 34, 16}, {6, 14, 50, 1}}},
        {313344, {{1, 128, 2, 16}, {3, 128, 18, 16}, {5, 128, 34, 16}, {7, 128, 50, 16}, {9, 128, 66, 16},
                  {11, 128, 82, 16}, {13, 128, 98, 16}, {15, 128, 114, 16}, {17, 128, 130, 16}, {19, 16, 146, 9}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("width.com of " + std::to_string(row.size) + " bytes");
        test::temp_dir dir;
        const forged f = forge(dir, {.program = static_cast<std::size_t>(row.size)});
        ASSERT_EQ(f.run.status, 0) << f.run.output;
        // Goes through the whole directory, so an entry too many is caught as well as a wrong one.
        for (int i = 0; i < 128; ++i) {
            const bytes e = test::entry(f.image, i);
            if (i >= static_cast<int>(row.entries.size())) {
                EXPECT_EQ(e, repeat(32, 0xE5)) << "entry " << i;
                continue;
            }
            const entry_row& want = row.entries[i];
            bytes expected = {0, 'W', 'I', 'D', 'T', 'H', ' ', ' ', ' ', 'C', 'O', 'M', 0, 0, 0, 0};
            expected[12] = static_cast<unsigned char>(want.ex);
            expected[15] = static_cast<unsigned char>(want.rc);
            for (int j = 0; j < 16; ++j)
                expected.push_back(static_cast<unsigned char>(j < want.count ? want.first + j : 0));
            EXPECT_EQ(e, expected) << "entry " << i;
        }
        const bytes raw = test::raw(f.image);
        // An empty file is stored as one record of zero bytes, the one its entry names.
        const bytes stored = sectors(row.size == 0 ? bytes(1) : test::pattern(row.size, 4));
        const long from = long{disk::disk_order({3, 0, 1})} * 256;
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), raw.begin() + from));
        // Checked to the very end of the disk. Even the largest program leaves 2048 bytes after
        // it, as tracks 3 to 79 hold 315392.
        EXPECT_TRUE(std::all_of(raw.begin() + from + static_cast<long>(stored.size()), raw.end(),
                                [](unsigned char b) { return b == 0xFF; }));
    }
}

// Every failure: its message, status 1, no cpm.d88 and no temporary file left, and an existing
// cpm.d88 exactly as it was.
TEST(Imgforge, FailuresLeaveNoImageBehind)
{
    // `spoil` breaks one thing in a folder of good inputs. 313345 bytes is one more than the
    // largest program that fits.
    const struct { const char* what; void (*spoil)(const test::temp_dir&); std::string output; } rows[] = {
        {"no boot loader", [](const test::temp_dir& d) { std::remove((d / "mybootsr.bin").c_str()); },
         "cannot open mybootsr.bin\n"},
        {"no system", [](const test::temp_dir& d) { std::remove((d / "cpm.bin").c_str()); }, "cannot open cpm.bin\n"},
        {"no bios", [](const test::temp_dir& d) { std::remove((d / "mybiossr.bin").c_str()); },
         "cannot open mybiossr.bin\n"},
        {"no program", [](const test::temp_dir& d) { std::remove((d / "width.com").c_str()); },
         "cannot open width.com\n"},
        {"boot loader is a folder",
         [](const test::temp_dir& d) { test::run(d.path(), "rm mybootsr.bin && mkdir mybootsr.bin"); },
         "cannot read mybootsr.bin\n"},
        {"program is a folder", [](const test::temp_dir& d) { test::run(d.path(), "rm width.com && mkdir width.com"); },
         "cannot read width.com\n"},
        {"system too big", [](const test::temp_dir& d) { test::write_file(d / "cpm.bin", test::pattern(7000, 2)); },
         "system area full\n"},
        {"program too big", [](const test::temp_dir& d) { test::write_file(d / "width.com", test::pattern(313345, 4)); },
         "disk full\n"},
    };
    for (const auto& row : rows)
        for (const bool old_image : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (old_image ? ", with an old cpm.d88" : ""));
            test::temp_dir dir;
            test::write_inputs(dir, {});
            row.spoil(dir);
            const bytes old = test::pattern(1234, 9);
            if (old_image) test::write_file(dir / "cpm.d88", old);
            // Listed after the spoiling and after the old image is put there, so an equal list
            // later means the run added and removed nothing.
            const auto before = test::list_dir(dir.path());

            const test::run_result r = test::run(dir.path(), imgforge);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, row.output);
            EXPECT_EQ(test::list_dir(dir.path()), before);
            EXPECT_EQ(test::exists(dir / "cpm.d88"), old_image);
            if (old_image) {
                EXPECT_TRUE(test::same(test::read_file(dir / "cpm.d88"), old));
            }
        }
}

// The output is tried first: when it cannot be created, not even a broken input is reported.
TEST(Imgforge, OutputThatCannotBeCreated)
{
    test::temp_dir dir;
    test::write_inputs(dir, {});
    // Both the output and the boot loader are made unusable, so the message tells which one the
    // program tried first.
    test::run(dir.path(), "mkdir cpm.d88 && rm mybootsr.bin && mkdir mybootsr.bin");
    test::run_result r = test::run(dir.path(), imgforge);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "cannot open output file\n");
    // The folder standing in the output's place must not have gained a file either.
    EXPECT_TRUE(test::list_dir(dir / "cpm.d88").empty());

    // A current folder that no longer exists.
    test::run(dir.path(), "mkdir gone");
    // The shell removes its own current folder and then starts the program in it. The folder is
    // named through $PWD because rmdir refuses ".", and && keeps the program from running if the
    // removal failed.
    r = test::run(dir / "gone", "rmdir \"$PWD\" && " + imgforge);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "cannot open output file\n");
}

TEST(Imgforge, WriteFailureLeavesNoImage)
{
    test::temp_dir dir;
    test::write_inputs(dir, {});
    const bytes old = test::pattern(1000, 9);
    test::write_file(dir / "cpm.d88", old);
    // Under a file-size limit, writes past 50 KiB fail; the process is not killed by SIGXFSZ.
    const test::run_result r = test::run(dir.path(), "ulimit -f 100; " + imgforge);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "cannot write output file\n");
    // Here the extra name is the old cpm.d88, which was there before the run.
    EXPECT_EQ(test::list_dir(dir.path()).size(), input_names.size() + 1) << "a temporary file was left";
    EXPECT_TRUE(test::same(test::read_file(dir / "cpm.d88"), old));
}

// Arguments change nothing; an existing image is replaced and keeps its permissions, and a new
// one gets those of a newly created file.
TEST(Imgforge, IgnoresArgumentsAndKeepsPermissions)
{
    test::temp_dir dir;
    const forged plain = forge(dir, {});
    ASSERT_EQ(plain.run.status, 0);
    const auto mode = [&] {
        // Masks off the file type and keeps the permission bits; a missing file gives 0, which
        // matches neither expected mode.
        struct stat st;
        return stat((dir / "cpm.d88").c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // 0600 differs from what the umask of the next run would give a new file, 0666 less 027 =
    // 0640, so the two cases cannot be confused.
    test::run(dir.path(), "chmod 600 cpm.d88");
    const test::run_result r = test::run(dir.path(), "umask 027 && " + imgforge + " -x extra.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test::same(test::read_file(dir / "cpm.d88"), plain.image));
    EXPECT_EQ(mode(), 0600u);

    test::run(dir.path(), "rm cpm.d88");
    ASSERT_EQ(test::run(dir.path(), "umask 027 && " + imgforge).status, 0);
    EXPECT_EQ(mode(), 0640u);
}

// --help and --version, as the only argument, print on standard output and write nothing: an
// old cpm.d88 stays, and none is made where there was none.
TEST(Imgforge, HelpAndVersionWriteNothing)
{
    for (const bool old : {false, true}) {
        test::temp_dir dir;
        test::write_inputs(dir, {});
        if (old) test::write_file(dir / "cpm.d88", test::pattern(1000, 9));
        const auto before = test::list_dir(dir.path());
        const test::run_result help = test::run(dir.path(), imgforge + " --help 2>&1");
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.output.starts_with("usage: imgforge\n")) << help.output;
        const test::run_result version = test::run(dir.path(), imgforge + " --version 2>&1");
        EXPECT_EQ(version.status, 0);
        // CPMDISK_VERSION must be a macro for a string literal, as it is joined to its neighbours
        // at compile time.
        EXPECT_EQ(version.output, "imgforge " CPMDISK_VERSION "\n");
        EXPECT_EQ(test::list_dir(dir.path()), before);
        if (old) {
            EXPECT_TRUE(test::same(test::read_file(dir / "cpm.d88"), test::pattern(1000, 9)));
        }
    }
}

TEST(ImgforgePeers, CpmtoolsReadsTheImage)
{
    // An empty width.com reads back as one record of zero bytes, as imgstow stores an empty file.
    for (const std::size_t size : {0u, 129u, 100000u}) {
        SCOPED_TRACE("width.com of " + std::to_string(size) + " bytes");
        test::temp_dir dir;
        const forged f = forge(dir, {.program = size});
        ASSERT_EQ(f.run.status, 0) << f.run.output;
        // A CP/M directory counts records, not bytes, so a reader gets whole records back: 129
        // bytes return as 256. An empty file has to be spelled out, since its entry still names
        // one record.
        const bytes data = size == 0 ? bytes(disk::record_bytes, 0) : test::padded_to_records(test::pattern(size, 4));
        test::expect_cpmtools_agree(f.image, {{"width.com", data}});
    }
}

TEST(ImgforgePeers, FloptoolReadsTheImage)
{
    test::temp_dir dir;
    const forged f = forge(dir, {});
    ASSERT_EQ(f.run.status, 0) << f.run.output;
    test::expect_floptool_agree(f.image);
}
