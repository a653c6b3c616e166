// Whole-program tests of the containers: every program on a Teledisk file as on the D88 it
// holds, damaged Teledisk and DSK files, and the programs held against libdsk's dsktrans,
// cpmtools through libdsk (-T) and floptool, each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "d88_frame.h"
#include "decoded.h"
#include "imd.h"
#include "peers.h"
#include "store.h"
#include "support.h"
#include "teledisk_writer.h"

using test::bytes;

namespace {

// A run of one program in `dir`.
test::streams_result run_program(const test::temp_dir& dir, const std::string& name, const std::string& args)
{
    return test::run_apart(dir.path(), test::program(name) + " " + args);
}

test::streams_result run_conv(const test::temp_dir& dir, const std::string& args) { return run_program(dir, "imgconv", args); }

std::string listing(const test::temp_dir& dir, const std::string& args)
{
    const test::streams_result r = run_program(dir, "imgdir", args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r.out;
}

// The Teledisk file of a D88 disk, written by the tests' own writer, plain or compressed.
bytes td0_of(const bytes& d88, bool advanced)
{
    const disk::decoded_disk d = disk::decoded_from_store(d88.data(), d88.size());
    return test::td0::image(d, {.advanced = advanced});
}

// The default disk with WIDTH.COM on it, and a QX-10 disk (16 sectors of 256 bytes on its system
// cylinders, then 10 of 512) with a file, made by the programs themselves.
bytes qx10_with_a_file()
{
    test::temp_dir dir;
    test::write_file(dir / "notes.txt", test::pattern(3000, 5));
    EXPECT_EQ(run_program(dir, "imgnew", "-f qx10 qx.d88").status, 0);
    EXPECT_EQ(run_program(dir, "imgstow", "qx.d88 notes.txt qx.d88").status, 0);
    return test::read_file(dir / "qx.d88");
}

}  // namespace

// Every program reads a Teledisk file, plain or compressed, as the D88 disk it holds: the same
// listing, files, check and raw disk, the format found by its shape; a writer writes the D88 or
// ImageDisk its output's name asks for, never Teledisk.
TEST(Containers, ProgramsReadTelediskAsD88)
{
    struct disk_case {
        const char* name;
        bytes d88;
        const char* file;  // a file on it
    };
    const disk_case disks[] = {{"cpm", test::fresh_image(), "WIDTH.COM"}, {"qx10", qx10_with_a_file(), "NOTES.TXT"}};
    for (const disk_case& c : disks)
        for (const bool advanced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (advanced ? " compressed" : " plain"));
            test::temp_dir dir;
            test::write_file(dir / "disk.d88", c.d88);
            const bytes td0 = td0_of(c.d88, advanced);
            ASSERT_EQ(td0[0], advanced ? 't' : 'T');
            test::write_file(dir / "disk.td0", td0);
            test::write_file(dir / "hello.txt", bytes{'h', 'e', 'l', 'l', 'o', '\n'});
            // The D88 it holds is the disk it was made of.
            ASSERT_EQ(run_conv(dir, "disk.td0 held.d88").status, 0);
            EXPECT_TRUE(test::same(test::read_file(dir / "held.d88"), c.d88));

            EXPECT_EQ(listing(dir, "disk.td0"), listing(dir, "disk.d88"));
            EXPECT_EQ(listing(dir, "-l disk.td0"), listing(dir, "-l disk.d88"));
            test::streams_result r = run_program(dir, "imgcheck", "disk.td0");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "disk.td0: clean\n");
            test::run(dir.path(), "mkdir a b");
            ASSERT_EQ(run_program(dir, "imgfetch", std::string("disk.td0 ") + c.file + " a").status, 0);
            ASSERT_EQ(run_program(dir, "imgfetch", std::string("disk.d88 ") + c.file + " b").status, 0);
            const std::vector<std::string> fetched = test::list_dir(dir / "a");
            ASSERT_EQ(fetched.size(), 1u);
            EXPECT_EQ(fetched, test::list_dir(dir / "b"));
            EXPECT_TRUE(test::same(test::read_file(dir / "a/" + fetched[0]), test::read_file(dir / "b/" + fetched[0])));
            ASSERT_EQ(run_program(dir, "imgraw", "disk.td0 a.img").status, 0);
            ASSERT_EQ(run_program(dir, "imgraw", "disk.d88 b.img").status, 0);
            EXPECT_TRUE(test::same(test::read_file(dir / "a.img"), test::read_file(dir / "b.img")));

            // Teledisk is never written: not by its output's name, not in place (imgstow says so on
            // standard output, as it says everything).
            const std::vector<std::string> before = test::list_dir(dir.path());
            for (const char* out : {"out.td0", "disk.td0", "OUT.TD0"}) {
                r = run_program(dir, "imgstow", std::string("disk.td0 hello.txt ") + out);
                EXPECT_EQ(r.status, 1) << out;
                EXPECT_EQ(r.out, "cannot write td0 images: name the output .d88, .imd, .dsk or .hfe\n") << out;
            }
            EXPECT_EQ(test::list_dir(dir.path()), before);
            EXPECT_TRUE(test::same(test::read_file(dir / "disk.td0"), td0));

            // Every writer writes what it writes of the D88, as D88 or as ImageDisk.
            const std::string writers[] = {"imgstow disk hello.txt", std::string("imgerase disk ") + c.file,
                                           std::string("imgattr disk r ") + c.file,
                                           std::string("imgren disk ") + c.file + " NEW.TXT"};
            for (const std::string& w : writers) {
                SCOPED_TRACE(w);
                const std::string program = w.substr(0, w.find(' '));
                const std::string args = w.substr(w.find(' ') + 1);
                const std::string td0_args = "disk.td0" + args.substr(4), d88_args = "disk.d88" + args.substr(4);
                ASSERT_EQ(run_program(dir, program, d88_args + " direct.d88").status, 0);
                r = run_program(dir, program, td0_args + " out.d88");
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), test::read_file(dir / "direct.d88")));
                r = run_program(dir, program, td0_args + " out.imd");
                ASSERT_EQ(r.status, 0) << r.err;
                const bytes imd = test::read_file(dir / "out.imd");
                EXPECT_EQ(std::string(imd.begin(), imd.begin() + 4), "IMD ");
                ASSERT_EQ(run_conv(dir, "out.imd back.d88").status, 0);
                EXPECT_TRUE(test::same(test::read_file(dir / "back.d88"), test::read_file(dir / "direct.d88")));
            }
        }
}

// A damaged Teledisk file is a bad image with the reason for every program, and nothing is
// written from it; imgcheck says the damage first and checks what decoded before it: the
// tracks before the damage clean, each one from it on not in the file.
TEST(Containers, ADamagedTelediskIsABadImage)
{
    const bytes plain = td0_of(test::fresh_image(), false), packed = td0_of(test::fresh_image(), true);
    bytes crc = plain;
    crc[4] ^= 1;  // the version byte, under the header's CRC
    const auto half = [](const bytes& b) { return bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); };
    struct damage {
        const char* name;
        bytes file;
        std::string why;
        int first_lost;  // the first track imgcheck finds no longer in the file
    };
    const damage cases[] = {
        {"header crc", crc, "the header's crc does not match", 0},
        {"cut", half(plain), "track 27 side 0: the file ends in sector 2's data", 27},
        {"compressed and cut", half(packed), "track 31 side 0: the compressed data ends in a sector header", 31},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir / "bad.td0", c.file);
        test::write_file(dir / "hello.txt", bytes{'h', 'i', '\n'});
        const std::vector<std::string> before = test::list_dir(dir.path());
        test::streams_result r = run_program(dir, "imgdir", "bad.td0");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "bad image bad.td0: " + c.why + "\n");
        r = run_conv(dir, "bad.td0 out.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "bad image bad.td0: " + c.why + "\n");
        r = run_program(dir, "imgstow", "bad.td0 hello.txt out.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "bad image bad.td0: " + c.why + "\n");
        EXPECT_EQ(test::list_dir(dir.path()), before);

        std::string report = c.why + "\n";
        for (int t = c.first_lost; t < 80; ++t) report += "track " + std::to_string(t) + ": not in the file\n";
        report += "bad.td0: " + std::to_string(81 - c.first_lost) + " problems\n";
        r = run_program(dir, "imgcheck", "bad.td0");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(r.err, "");
    }
}

// ---- Against the peers: libdsk's dsktrans, cpmtools through libdsk (-T), floptool. ----

namespace {

bool have(const std::string& tool) { return test::run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0; }

#define NEED(tool) \
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed"

// imgdir's listing in the terms of read_cpmls: "U:NAME.EXT BYTES" and "U:NAME.EXT KIBK ATTRIBUTES"
// for each file (sorted), the kilobytes used, the entries taken and the directory's size.
test::cpmls_view imgdir_terms(const std::string& listing)
{
    test::cpmls_view v;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        if (lines.peek() == EOF) {
            // "N files, UK used, FK free, E of M entries free"
            std::string count, files, used, word, free_entries, max;
            words >> count >> files >> used >> word >> word >> word >> free_entries >> word >> max;
            v.used_kib = std::stol(used);
            v.max_entries = std::stol(max);
            v.used_entries = v.max_entries - std::stol(free_entries);
            break;
        }
        std::string name, size, kib, attribute, attributes;
        words >> name >> size >> kib;
        while (words >> attribute) attributes += " " + attribute;
        v.sizes.push_back(name + " " + size);
        v.space.push_back(name + " " + kib + attributes);
    }
    std::sort(v.sizes.begin(), v.sizes.end());
    std::sort(v.space.begin(), v.space.end());
    return v;
}

void expect_same_view(const test::cpmls_view& ours, const test::cpmls_view& theirs, const std::string& what)
{
    EXPECT_FALSE(theirs.sizes.empty()) << what;
    EXPECT_EQ(ours.sizes, theirs.sizes) << what;
    EXPECT_EQ(ours.space, theirs.space) << what;
    EXPECT_EQ(ours.used_kib, theirs.used_kib) << what;
    EXPECT_EQ(ours.used_entries, theirs.used_entries) << what;
    EXPECT_EQ(ours.max_entries, theirs.max_entries) << what;
}

}  // namespace

// What imgconv writes of the default disk with files on it, as ImageDisk and as Extended DSK,
// dsktrans reads as the raw disk that imgraw writes, and cpmtools (through libdsk) lists and
// copies out as imgdir lists the D88 and imgfetch fetches from it.
TEST(Containers, PeersReadWhatImgconvWritesOfTheDefaultDisk)
{
    NEED("dsktrans");
    NEED("cpmls");
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::vector<std::pair<std::string, bytes>> files = {
        {"hello.txt", bytes{'h', 'e', 'l', 'l', 'o', '\n'}}, {"data.bin", test::pattern(5000, 3)}, {"big.bin", test::pattern(40000, 4)}};
    std::string names;
    for (const auto& [name, data] : files) {
        test::write_file(dir / name, data);
        names += " " + name;
    }
    test::write_file(dir / "cpm.d88", test::fresh_image());
    ASSERT_EQ(run_program(dir, "imgstow", "cpm.d88" + names + " cpm.d88").status, 0);
    ASSERT_EQ(run_program(dir, "imgraw", "cpm.d88 cpm.img").status, 0);
    const bytes raw = test::read_file(dir / "cpm.img");
    const test::cpmls_view ours = imgdir_terms(listing(dir, "cpm.d88"));
    test::run(dir.path(), "mkdir fetched");
    ASSERT_EQ(run_program(dir, "imgfetch", "cpm.d88 '*' fetched").status, 0);

    for (const auto& [type, libdsk] : {std::pair{"imd", "imd"}, std::pair{"dsk", "edsk"}}) {
        SCOPED_TRACE(type);
        const std::string file = std::string("cpm.") + type;
        const test::streams_result r = run_conv(dir, "cpm.d88 " + file);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        // libdsk's probe finds the geometry, 80 x 1 x 16 x 256, in the file.
        const test::run_result trans =
            test::run(dir.path(), std::string("dsktrans -itype ") + libdsk + " " + file + " -otype raw back.raw >/dev/null 2>trans.err");
        ASSERT_EQ(trans.status, 0) << test::run(dir.path(), "cat trans.err").output;
        EXPECT_TRUE(test::same(test::read_file(dir / "back.raw"), raw));
        expect_same_view(ours, test::read_cpmls(dir.path(), test::diskdef, file, libdsk), file);
        for (const std::string& name : test::list_dir(dir / "fetched")) {
            const test::run_result cp = test::run(dir.path(), std::string("cpmcp -T ") + libdsk + " -f " + test::diskdef + " " +
                                                                  file + " 0:" + name + " out 2>&1");
            ASSERT_EQ(cp.status, 0) << name << ": " << cp.output;
            EXPECT_TRUE(test::same(test::read_file(dir / "out"), test::read_file(dir / ("fetched/" + name)))) << name;
        }
    }
    // The files copied out are those stored, padded to whole records (the disk keeps no byte counts).
    EXPECT_EQ(test::list_dir(dir / "fetched"), (std::vector<std::string>{"big.bin", "data.bin", "hello.txt", "width.com"}));
    for (const auto& [name, data] : files)
        EXPECT_TRUE(test::same(test::read_file(dir / ("fetched/" + name)), test::padded_to_records(data))) << name;
}

namespace {

// A CP/M-86 720K disk (80 cylinders, 2 sides, 9 sectors of 512 bytes, cpmtools' cpm86-720) with
// the D88 shape keys that let the programs find it without -f.
constexpr const char* pc720_definition = R"(
diskdef cpm86-720
  seclen 512
  tracks 160
  sectrk 9
  blocksize 2048
  maxdir 256
  skew 1
  boottrk 2
  os 3
  d88:cylinders 80
  d88:heads 2
  d88:sectors 9
end
)";

}  // namespace

// What dsktrans writes as ImageDisk and as Extended DSK of a raw 720K disk that cpmtools made,
// every program reads as cpmtools reads the raw disk; and what imgconv writes of it again,
// floptool and dsktrans read as the same sectors and cpmtools as the same files.
TEST(Containers, ProgramsReadWhatDsktransWrites)
{
    NEED("dsktrans");
    NEED("mkfs.cpm");
    NEED("floptool");
    test::temp_dir dir;
    test::write_diskdefs(dir);
    bytes defs = test::read_file(dir / "diskdefs");
    defs.insert(defs.end(), pc720_definition, pc720_definition + std::string(pc720_definition).size());
    test::write_file(dir / "diskdefs", defs);
    const std::vector<std::pair<std::string, bytes>> files = {
        {"hello.txt", bytes{'h', 'e', 'l', 'l', 'o', '\n'}}, {"big.bin", test::pattern(40000, 6)}, {"empty", {}}, {"other.com", test::pattern(3000, 7)}};
    for (const auto& [name, data] : files) test::write_file(dir / name, data);
    const test::run_result made = test::run(dir.path(), "truncate -s 737280 disk.raw && mkfs.cpm -f cpm86-720 disk.raw 2>&1 && "
                                                        "cpmcp -f cpm86-720 disk.raw hello.txt big.bin empty 0: 2>&1 && "
                                                        "cpmcp -f cpm86-720 disk.raw other.com 3: 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const bytes raw = test::read_file(dir / "disk.raw");
    const test::cpmls_view theirs = test::read_cpmls(dir.path(), "cpm86-720", "disk.raw");
    ASSERT_EQ(theirs.sizes.size(), files.size());
    // mkfs.cpm leaves the label's time stamps 0xE5, which fsck.cpm calls four errors, as imgcheck does.
    const test::run_result fsck = test::run(dir.path(), "fsck.cpm -n -f cpm86-720 disk.raw 2>&1");
    std::size_t fsck_errors = 0;
    for (std::size_t at = 0; (at = fsck.output.find("Error: Bad ", at)) != std::string::npos; ++at) ++fsck_errors;
    EXPECT_EQ(fsck_errors, 4u) << fsck.output;

    for (const auto& [type, libdsk] : {std::pair{"imd", "imd"}, std::pair{"dsk", "edsk"}}) {
        SCOPED_TRACE(type);
        const std::string file = std::string("disk.") + type;
        const test::run_result trans = test::run(dir.path(), std::string("dsktrans -itype raw -format ibm720 disk.raw -otype ") +
                                                                 libdsk + " " + file + " >/dev/null 2>trans.err");
        ASSERT_EQ(trans.status, 0) << test::run(dir.path(), "cat trans.err").output;
        const std::string listed = listing(dir, file);
        EXPECT_EQ(listed, listing(dir, "-f cpm86-720 " + file));
        expect_same_view(imgdir_terms(listed), theirs, file);
        const test::streams_result checked = run_program(dir, "imgcheck", file);
        EXPECT_EQ(checked.out, "entry 0: label's creation hour 0xE5, not 00-23 in BCD\n"
                               "entry 0: label's creation minute 0xE5, not 00-59 in BCD\n"
                               "entry 0: label's modification hour 0xE5, not 00-23 in BCD\n"
                               "entry 0: label's modification minute 0xE5, not 00-59 in BCD\n" +
                                   file + ": 4 problems\n");
        ASSERT_EQ(run_program(dir, "imgraw", file + " raw." + std::string(type)).status, 0);
        EXPECT_TRUE(test::same(test::read_file(dir / (std::string("raw.") + type)), raw));
        test::run(dir.path(), "rm -rf out && mkdir out");
        ASSERT_EQ(run_program(dir, "imgfetch", file + " '*:*' out").status, 0);
        for (const auto& [name, data] : files) {
            const std::string user = name == "other.com" ? "3:" : "0:";
            const test::run_result cp = test::run(dir.path(), "cpmcp -f cpm86-720 disk.raw " + user + name + " theirs 2>&1");
            ASSERT_EQ(cp.status, 0) << cp.output;
            EXPECT_TRUE(test::same(test::read_file(dir / ("out/" + name)), test::read_file(dir / "theirs"))) << name;
            // An os 3 disk keeps each file's byte count: the files as they were stored.
            EXPECT_TRUE(test::same(test::read_file(dir / "theirs"), data)) << name;
        }

        // Through D88 and back out in each container: the same sectors for floptool and dsktrans,
        // the same files for cpmtools.
        ASSERT_EQ(run_conv(dir, file + " via.d88").status, 0);
        for (const auto& [out_type, out_libdsk] : {std::pair{"imd", "imd"}, std::pair{"dsk", "edsk"}}) {
            SCOPED_TRACE(out_type);
            const std::string out = std::string("again.") + out_type;
            ASSERT_EQ(run_conv(dir, "via.d88 " + out).status, 0);
            const test::run_result flop =
                test::run(dir.path(), std::string("floptool flopconvert ") + out_type + " pc " + out + " flop.raw 2>&1");
            ASSERT_EQ(flop.status, 0) << flop.output;
            EXPECT_TRUE(test::same(test::read_file(dir / "flop.raw"), raw));
            // libdsk's probe takes a 720K ImageDisk or DSK file for 40 x 1 (its own files too):
            // the geometry is named.
            const test::run_result back = test::run(dir.path(), std::string("dsktrans -itype ") + out_libdsk + " " + out +
                                                                    " -otype raw -format ibm720 back.raw >/dev/null 2>trans.err");
            ASSERT_EQ(back.status, 0) << test::run(dir.path(), "cat trans.err").output;
            EXPECT_TRUE(test::same(test::read_file(dir / "back.raw"), raw));
            expect_same_view(test::read_cpmls(dir.path(), "cpm86-720", out, out_libdsk), theirs, out);
        }
    }
}

// An ImageDisk dump may hold tracks without sectors (unformatted, or past the disk's last
// cylinder), in any mode: the store holds no such track, and the media byte, which says what the
// store's tracks are, takes no account of them. So the default disk dumped with an empty track
// at 500 kbps and one at cylinder 81 is the same D88 image, and is written back so.
TEST(Containers, TracksWithoutSectorsDoNotChangeTheMedia)
{
    disk::decoded_disk d = disk::decoded_from_store(test::fresh_image().data(), test::fresh_image().size());
    d.tracks.push_back({.cylinder = 80, .head = 0, .rate_kbps = 500, .sectors = {}});
    d.tracks.push_back({.cylinder = 81, .head = 1, .sectors = {}});
    std::vector<unsigned char> file;
    disk::losses lost;
    disk::imd_encode(d, std::nullopt, file, lost);
    ASSERT_TRUE(lost.empty());
    test::temp_dir dir;
    test::write_file(dir / "dump.imd", bytes(file.begin(), file.end()));
    test::write_file(dir / "cpm.d88", test::fresh_image());
    test::write_file(dir / "hello.txt", bytes{'h', 'i', '\n'});
    ASSERT_EQ(run_conv(dir, "dump.imd dump.d88").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "dump.d88"), test::fresh_image()));
    ASSERT_EQ(run_program(dir, "imgstow", "dump.imd hello.txt dump.imd").status, 0);
    ASSERT_EQ(run_program(dir, "imgstow", "cpm.d88 hello.txt direct.d88").status, 0);
    ASSERT_EQ(run_conv(dir, "dump.imd back.d88").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "back.d88"), test::read_file(dir / "direct.d88")));
}

// A DSK file cut inside a track is a bad image; imgcheck says the damage first, then what it
// finds on the tracks before it (a sector's error status, a directory entry's user byte, named
// without the store's offsets), then each track that is not in the file.
TEST(Containers, ADamagedDskIsReportedWithWhatCouldBeRead)
{
    namespace d = test::d88;
    bytes image = test::fresh_image();
    const auto track_at = [&](int t) { return d::get4(image, d::table_offset + 4 * 2 * t); };
    image[track_at(2) + d::sector_header] = 0x11;           // entry 0's user byte
    image[track_at(5) + 2 * (d::sector_header + 256) + 8] = 0xB0;  // track 5's third sector: a data CRC error
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    ASSERT_EQ(run_conv(dir, "disk.d88 disk.dsk").status, 0);
    const bytes dsk = test::read_file(dir / "disk.dsk");
    // Each track: 256 bytes of track information, then 16 sectors of 256.
    constexpr std::size_t track_bytes = 256 + 16 * 256;
    struct cut {
        const char* name;
        std::size_t length;
        const char* why;
        int first_lost;  // the first track not in what decodes
    };
    const cut cuts[] = {
        {"in track 30's sectors", 256 + 30 * track_bytes + 256 + 1000, "track 30 side 0 runs past the end of the file", 30},
        {"in track 4's information block", 256 + 4 * track_bytes + 100, "track 4 side 0 runs past the end of the file", 4},
        {"in the disk information block", 200, "the file ends inside its disk information block", 0},
    };
    for (const cut& c : cuts) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "cut.dsk", bytes(dsk.begin(), dsk.begin() + static_cast<long>(c.length)));
        test::streams_result r = run_program(dir, "imgdir", "cut.dsk");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "bad image cut.dsk: " + std::string(c.why) + "\n");
        // The directory (track 2) and track 5 are checked where they decoded.
        std::string report = std::string(c.why) + "\n";
        int problems = 1 + 80 - c.first_lost;
        for (int t = c.first_lost; t < 80; ++t) report += "track " + std::to_string(t) + ": not in the file\n";
        if (c.first_lost > 5) {
            report += "track 5 sector 3: error status 0xB0\nentry 0: user byte 0x11, not 0-15 or 0xE5\n";
            problems += 2;
        } else if (c.first_lost > 2) {
            report += "entry 0: user byte 0x11, not 0-15 or 0xE5\n";
            problems += 1;
        }
        report += "cut.dsk: " + std::to_string(problems) + " problems\n";
        for (const char* args : {"cut.dsk", "-f d88cpm cut.dsk"}) {
            r = run_program(dir, "imgcheck", args);
            EXPECT_EQ(r.status, 1) << args;
            EXPECT_EQ(r.out, report) << args;
            EXPECT_EQ(r.err, "") << args;
        }
    }
}
