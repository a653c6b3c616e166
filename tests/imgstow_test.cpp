/*
 * Runs the imgstow program as a separate process on D88 images in temporary directories and checks
 * its exit status, its messages and the files it leaves behind. A test writes an image and the
 * host files to add, passes one command line to the shell, then compares the output with the input
 * byte for byte or reads the stored files back. Failures are driven by a table in which a row
 * holds its own preparation, arguments and expected message, run against three states of the
 * output. The last two tests have cpmtools and floptool judge the result, first on a fresh image
 * and then on a disk that cpmtools filled. Every test has a directory of its own, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "default_disk.h"
#include "peers.h"
#include "adder_support.h"
#include "stow.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgstow = test::imgstow();

// Returns a const reference, so a test that edits the image first copies it into a bytes of its
// own.
const bytes& fresh() { return test::fresh_image(); }

// The arguments go unquoted into a shell command line that runs in `dir`, so relative names
// resolve there and names with blanks or shell signs would be split or expanded.
test::run_result run_stow(const test::temp_dir& dir, const std::string& args)
{
    return test::run(dir.path(), imgstow + " " + args);
}

// Fills every free entry of an image with an entry of user 1 that holds no block.
bytes with_full_directory(bytes image)
{
    for (int i = 0; i < disk::directory_entries; ++i) {
        // The index into the track table is twice the track number (track 3 is slot 6), hence the
        // doubling here and wherever else a track offset is looked up.
        unsigned char* e = &image[disk::entry_position(disk::track_offset(disk::directory_track * 2), i)];
        // Only entries marked free by 0xE5 are overwritten, so files already on the disk stay. The
        // zeroed block numbers claim no space: a later add runs out of entries, not of blocks,
        // which is what tells "directory full" from "disk no space".
        if (e[0] == 0xE5) {
            std::fill(e, e + 32, 0);
            e[0] = 1;
        }
    }
    return image;
}

}  // namespace

TEST(Imgstow, UsageLine)
{
    test::temp_dir dir;
    // only.d88 is never created, yet the usage line is expected and not "cannot open": the number
    // of arguments has to be checked before any file is opened.
    for (const std::string args : {"", "only.d88"}) {
        const test::run_result r = run_stow(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "usage: imgstow input.d88 input1.bin [input2.bin ...] output.d88\n");
    }
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

// --help and --version, as the only argument, print on standard output and write nothing.
TEST(Imgstow, HelpAndVersion)
{
    test::temp_dir dir;
    const test::run_result help = run_stow(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("usage: imgstow input.d88 input1.bin [input2.bin ...] output.d88\n"))
        << help.output;
    const test::run_result version = run_stow(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "imgstow " CPMDISK_VERSION "\n");
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

// With two arguments the output is a copy of the input, even with no free entry: the image and
// every byte after it.
TEST(Imgstow, CopiesWithTwoArguments)
{
    test::temp_dir dir;
    bytes input = with_full_directory(fresh());
    const bytes tail = test::pattern(1000, 3);
    // The file grows to 348848 + 1000 = 349848 bytes, so a copy that stopped at the end of the
    // image would fail the comparison.
    input.insert(input.end(), tail.begin(), tail.end());
    test::write_file(dir / "in.d88", input);
    const test::run_result r = run_stow(dir, "in.d88 out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), input));
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"in.d88", "out.d88"}));
}

// The output may replace the input; the header, write-protect flag included, and every sector
// header stay as they were: only directory entries and block data change.
TEST(Imgstow, ChangesOnlyDirectoryAndBlocks)
{
    test::temp_dir dir;
    bytes input = fresh();
    input[26] = 0x10;  // write-protected
    std::copy_n("MY DISK", 7, input.begin());
    test::write_file(dir / "disk.d88", input);
    const bytes hello = test::pattern(3000, 4);
    test::run(dir.path(), "mkdir sub");
    // The folder is part of the host path only; the file is looked up below as HELLO.TXT, without
    // sub/.
    test::write_file(dir / "sub/hello.txt", hello);

    const test::run_result r = run_stow(dir, "disk.d88 sub/hello.txt disk.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes output = test::read_file(dir / "disk.d88");
    // This has to stop the test on a wrong size, since the loop below indexes the output up to
    // byte 348847. The size is 688 bytes of header and track table plus 80 tracks of 16 sectors,
    // each a 16-byte sector header and 256 bytes of data.
    ASSERT_EQ(output.size(), 348848u);
    EXPECT_TRUE(test::same(bytes(output.begin(), output.begin() + 688), bytes(input.begin(), input.begin() + 688)));
    // Entry 1, and blocks 3 and 4 (track 3 sector 9 to track 4 sector 8), are all that differ.
    const long entry1 = disk::entry_position(disk::track_offset(disk::directory_track * 2), 1);
    for (long i = 0; i < 348848; ++i) {
        if (i >= entry1 && i < entry1 + 32) continue;
        // The 3000 bytes need two blocks of 2048, which is 16 sectors. The upper bound goes back
        // 16 bytes from the data of sector 9 to its sector header, so the range ends with the data
        // of sector 8. The remainder by 272 is the place within a sector: values below 16 are
        // sector header bytes, which are not skipped and so must still match.
        if (i >= disk::sector_data(disk::track_offset(6), 9) && i < disk::sector_data(disk::track_offset(8), 9) - 16 &&
            (i - 688) % 272 >= 16)
            continue;
        // An assertion that ends the test at the first difference, as a misplaced block would
        // otherwise print thousands of failures.
        ASSERT_EQ(output[i], input[i]) << "offset " << i;
    }
    const auto s = test::loaded(output);
    const auto back = test::read_back(*s, stow::name_of("HELLO.TXT"));
    ASSERT_TRUE(back.has_value());
    // Files are kept in whole records of 128 bytes, so the 3000 bytes come back as 24 records,
    // 3072 bytes.
    EXPECT_TRUE(test::same(*back, test::padded_to_records(hello)));
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"disk.d88", "sub"}));
}

// An output that is a symbolic link: the file it points to gets the new image, the link stays.
TEST(Imgstow, WritesThroughASymbolicLink)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", fresh());
    test::write_file(dir / "a.com", test::pattern(100, 6));
    test::run(dir.path(), "mkdir images && cp in.d88 images/real.d88 && ln -s images/real.d88 link.d88");
    const test::run_result r = run_stow(dir, "in.d88 a.com link.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    // Fails if the program put a new file in place of the link, for example by renaming one over
    // it, even when that file held the right image.
    EXPECT_EQ(test::run(dir.path(), "test -L link.d88").status, 0);
    const auto s = test::loaded(test::read_file(dir / "images/real.d88"));
    EXPECT_TRUE(test::read_back(*s, stow::name_of("a.com")).has_value());
    // Also shows that no temporary file was left beside the real image.
    EXPECT_EQ(test::list_dir(dir / "images"), std::vector<std::string>{"real.d88"});
}

// Every failure: its message, status 1, and nothing created or changed, whether or not the
// output exists and also when the output is the input.
TEST(Imgstow, FailuresCreateOrChangeNothing)
{
    // `what` labels the failure trace, and the row whose label begins "output file too large" also
    // gets a file size limit from it, so that label cannot be reworded alone. `output` is the
    // message for the arguments as written; the loop adapts it when the output becomes the input.
    const struct {
        const char* what;
        std::function<void(const test::temp_dir&)> setup;
        std::string args, output;
    } rows[] = {
        {"input missing", [](const test::temp_dir&) {}, "none.d88 a.com out.d88", "cannot open none.d88\n"},
        {"input is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir dir.d88"); },
         "dir.d88 a.com out.d88", "cannot read dir.d88\n"},
        {"input one byte short",
         [](const test::temp_dir& d) { test::write_file(d / "short.d88", bytes(fresh().begin(), fresh().end() - 1)); },
         "short.d88 a.com out.d88", "bad image short.d88\n"},
        {"track table outside the image",
         [](const test::temp_dir& d) {
             bytes image = fresh();
             // The track table starts at byte 32 with 4-byte little-endian offsets. Setting the
             // top byte of slot 100 makes that offset at least 0x7F000000, far past the 348848
             // bytes of the file. The row names no host file, so even a plain copy has to check
             // the table.
             image[32 + 4 * 100 + 3] = 0x7F;
             test::write_file(d / "broken.d88", image);
         },
         "broken.d88 out.d88", "bad image broken.d88\n"},
        {"host file missing", [](const test::temp_dir&) {}, "in.d88 a.com gone.com out.d88", "cannot open gone.com\n"},
        {"host file is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir folder"); },
         "in.d88 a.com folder out.d88", "cannot read folder\n"},
        {"name in use", [](const test::temp_dir& d) { test::write_file(d / "width.com", bytes(5, 1)); },
         "in.d88 a.com width.com out.d88", "file exists width.com\n"},
        {"name in use in lower case",
         [](const test::temp_dir& d) {
             bytes image = fresh();
             unsigned char* e = &image[disk::entry_position(disk::track_offset(disk::directory_track * 2), 0)];
             // A directory entry has no dot: the name is 8 bytes padded with blanks, followed by 3
             // of extension, 11 in all.
             std::copy_n("width   com", 11, e + disk::entry_name);  // WIDTH.COM, named by another system
             test::write_file(d / "in.d88", image);
             test::write_file(d / "Width.Com", bytes(5, 1));
         },
         "in.d88 a.com Width.Com out.d88", "file exists Width.Com\n"},
        {"same name twice", [](const test::temp_dir& d) { test::run(d.path(), "mkdir x && cp a.com x/A.COM"); },
         "in.d88 a.com x/A.COM out.d88", "file exists x/A.COM\n"},
        {"directory full",
         [](const test::temp_dir& d) { test::write_file(d / "in.d88", with_full_directory(fresh())); },
         "in.d88 a.com out.d88", "directory full\n"},
        {"disk full", [](const test::temp_dir& d) { test::write_file(d / "big.bin", test::pattern(311297, 5)); },
         "in.d88 a.com big.bin out.d88", "disk no space\n"},
        // The first failure in the order of the arguments is the one told, a file that cannot be
        // stored before one after it that cannot be read, and the other way round.
        {"name in use before a file missing", [](const test::temp_dir& d) { test::write_file(d / "width.com", bytes(5, 1)); },
         "in.d88 width.com gone.com out.d88", "file exists width.com\n"},
        {"disk full before a file missing", [](const test::temp_dir& d) { test::write_file(d / "big.bin", test::pattern(311297, 5)); },
         "in.d88 big.bin a.com gone.com out.d88", "disk no space\n"},
        {"disk full before many files", [](const test::temp_dir& d) {
             test::write_file(d / "big.bin", test::pattern(200000, 5));
             // Each of the two files needs 98 blocks of 2048 bytes, and 196 blocks are more than
             // the whole disk of 327680 bytes holds, so more.bin is the one that fails. Going on
             // past it would reach big.bin a second time or the missing gone.com, whose messages
             // differ.
             test::write_file(d / "more.bin", test::pattern(200000, 7));
         },
         "in.d88 big.bin more.bin big.bin gone.com out.d88", "disk no space\n"},
        {"file missing before a name in use", [](const test::temp_dir& d) { test::write_file(d / "width.com", bytes(5, 1)); },
         "in.d88 gone.com width.com out.d88", "cannot open gone.com\n"},
        {"output folder missing", [](const test::temp_dir&) {}, "in.d88 a.com no/such/out.d88",
         "cannot open no/such/out.d88\n"},
        {"output is a folder", [](const test::temp_dir& d) { test::run(d.path(), "mkdir outdir"); },
         "in.d88 a.com outdir", "not an image outdir\n"},
        {"output file too large to write", [](const test::temp_dir&) {},
         "in.d88 a.com out.d88", "cannot write out.d88\n"},
    };
    for (const auto& row : rows)
        for (const int variant : {0, 1, 2}) {  // no output yet, an old output image, output named as input
            SCOPED_TRACE(std::string(row.what) + (variant == 1 ? ", old output" : variant == 2 ? ", in place" : ""));
            // A new directory for every run, so nothing a row's setup made can reach the next
            // variant or row.
            test::temp_dir dir;
            test::write_file(dir / "in.d88", fresh());
            test::write_file(dir / "a.com", test::pattern(100, 6));
            // Runs after in.d88 and a.com are written, because some rows replace in.d88 with an
            // altered image.
            row.setup(dir);
            std::string args = row.args;
            // A valid image that differs from a fresh one, so overwriting it would show up in the
            // comparison at the end.
            const bytes old_output = with_full_directory(fresh());
            if (variant == 1) test::write_file(dir / "out.d88", old_output);
            // Drops the last 7 characters and puts the input's name there: "in.d88 a.com out.d88"
            // becomes "in.d88 a.com in.d88". Rows with another input or output keep their
            // arguments and simply run again as they are.
            if (variant == 2 && args.ends_with(" out.d88") && args.starts_with("in.d88"))
                args = args.substr(0, args.size() - 7) + "in.d88";
            // Taken after the setup and the old output, so that any difference comes from the
            // program, a leftover temporary file included. It lists names only, which is why the
            // contents are compared separately.
            const auto before = test::list_dir(dir.path());
            const bytes in = test::read_file(dir / "in.d88");
            const bool limit = std::string(row.what).starts_with("output file too large");
            // The limit of 100 shell blocks, of 512 or 1024 bytes by shell, is well below the
            // 348848 bytes of an image, so writing fails part of the way. Exceeding it raises
            // SIGXFSZ, which by default kills the process, while the test demands status 1 and a
            // message. The limit binds only this one shell, not the files the test writes itself.
            const std::string prefix = limit ? "ulimit -f 100; " : "";

            const test::run_result r = test::run(dir.path(), prefix + imgstow + " " + args);
            EXPECT_EQ(r.status, 1);
            std::string expected = row.output;
            // Only a message that names the output needs this: "cannot write out.d88" becomes
            // "cannot write in.d88". Rows whose arguments were not rewritten, such as the one with
            // no/such/out.d88, keep theirs.
            if (const auto at = expected.find("out.d88"); args != row.args && at != std::string::npos)
                expected.replace(at, 7, "in.d88");
            EXPECT_EQ(r.output, expected);
            EXPECT_EQ(test::list_dir(dir.path()), before);
            EXPECT_TRUE(test::same(test::read_file(dir / "in.d88"), in));
            if (variant == 1) {
                EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), old_output));
            }
        }
}

// Files added by imgstow to an image from imgforge, as cpmtools and floptool see them.
TEST(ImgstowPeers, CpmtoolsReadsFilesAddedToAFreshImage)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", fresh());
    // The sizes sit at edges: 0 bytes, less than one record, 2049 as one byte past a block, and
    // 32769 as one byte past 16 blocks. Mixed.Case.Ext is expected to keep the part before its
    // first dot and the one after its last.
    const struct { std::string path, cpm; std::size_t size; } files[] = {
        {"hello.txt", "hello.txt", 56}, {"empty", "empty", 0}, {"dir/prog.com", "prog.com", 32769},
        {"big.dat", "big.dat", 100000}, {"Mixed.Case.Ext", "mixed.ext", 2049},
    };
    std::string args = "in.d88";
    // WIDTH.COM is already on the fresh image and has to survive the additions, so it heads the
    // expected list.
    std::vector<test::stored_file> expected = {{"width.com", test::padded_to_records(test::pattern(100, 4))}};
    test::run(dir.path(), "mkdir dir");
    unsigned seed = 10;
    for (const auto& f : files) {
        // A different seed for each file, so contents stored under the wrong name would be
        // noticed.
        const bytes data = test::pattern(f.size, seed++);
        test::write_file(dir / f.path, data);
        args += " " + f.path;
        // An empty host file is expected to read back as one record of 128 zero bytes, not as a
        // file of no length.
        expected.push_back({f.cpm, data.empty() ? bytes(128, 0) : test::padded_to_records(data)});
    }
    const test::run_result r = run_stow(dir, args + " out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes image = test::read_file(dir / "out.d88");
    test::expect_cpmtools_agree(image, expected);
    test::expect_floptool_agree(image);
}

// The other way round: a disk that cpmtools made and filled, wrapped as a D88 image, takes new
// files while every old file stays intact. cpmtools keeps the exact length of its own files.
TEST(ImgstowPeers, AddsToADiskMadeByCpmtools)
{
    test::temp_dir dir;
    // Has to come before the first cpmtools command, which looks up the format given with -f in
    // the diskdefs file of the working directory.
    test::write_diskdefs(dir);
    std::vector<test::stored_file> expected;
    std::string copy;
    for (unsigned i = 0; i < 5; ++i) {
        const std::string name = "old" + std::to_string(i) + ".bin";
        expected.push_back({name, test::pattern(1000 + 9000 * i, 20 + i)});
        test::write_file(dir / name, expected.back().data);
        copy += " " + name;
    }
    ASSERT_EQ(test::run(dir.path(), std::string("mkfs.cpm -f ") + test::diskdef + " raw.img 2>&1").status, 0);
    const test::run_result cp = test::run(dir.path(), std::string("cpmcp -f ") + test::diskdef + " raw.img" + copy + " 0: 2>&1");
    ASSERT_EQ(cp.status, 0) << cp.output;
    // Removing the second of five files leaves a free entry and a gap of freed blocks among the
    // others, so the new files are added to a disk whose free space is not all at its end.
    test::run(dir.path(), std::string("cpmrm -f ") + test::diskdef + " raw.img 0:old1.bin");
    expected.erase(expected.begin() + 1);

    bytes raw = test::read_file(dir / "raw.img");
    // The raw file may end before the last track when nothing was written there; it is filled up
    // to 80 * 16 * 256 = 327680 bytes so that every sector exists for the D88 image.
    raw.resize(80 * 16 * 256, 0xE5);
    test::write_file(dir / "in.d88", test::d88_from_raw(raw));
    for (unsigned i = 0; i < 3; ++i) {
        const std::string name = "new" + std::to_string(i) + ".com";
        const bytes data = test::pattern(500 + 20000 * i, 40 + i);
        test::write_file(dir / name, data);
        // Unlike the old files, these are expected in whole records: 500, 20500 and 40500 bytes
        // come back as 512, 20608 and 40576.
        expected.push_back({name, test::padded_to_records(data)});
    }
    const test::run_result r = run_stow(dir, "in.d88 new0.com new1.com new2.com out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes image = test::read_file(dir / "out.d88");
    test::expect_cpmtools_agree(image, expected);
    test::expect_floptool_agree(image);
}
