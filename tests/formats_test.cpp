// Every program against Debian's cpmtools on every kind of disk a format describes: the built-in
// formats and definitions of this test's own (two heads, 16-bit block numbers, 256 blocks exactly,
// extent masks 0, 1 and 3, skew and skew tables, a logical track over a whole cylinder, blocks
// across tracks, an offset past a first track of its own, sectors numbered from 0 and on from
// side 0's on side 1 with head byte 0 on both sides, no shape at all). cpmtools works on a
// raw disk; the test frames that raw disk as a D88 image itself (d88_frame.h), its tracks and
// sectors out of order, and takes the raw view of images the programs write the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "d88_frame.h"
#include "peers.h"
#include "support.h"

using test::bytes;

namespace {

// The test's own definitions, for our programs and for cpmtools alike (it skips the d88: lines).
const std::string own_diskdefs = R"(
# 2HD: 77 cylinders of two sides of 8 sectors of 1024 bytes; 608 blocks, so 16-bit block
# numbers and one logical extent to an entry; skew 3.
diskdef hd-skew
  seclen 1024
  tracks 154
  sectrk 8
  blocksize 2048
  maxdir 256
  skew 3
  boottrk 2
  os 2.2
  d88:cylinders 77
  d88:heads 2
  d88:sectors 8
  d88:media 0x20
end

# The same disk in 4096-byte blocks, held to one logical extent an entry (two would fit), and
# described only as cpmtools describes it: the image's own tracks are taken as they come.
diskdef hd-flat
  seclen 1024
  tracks 154
  sectrk 8
  blocksize 4096
  maxdir 128
  logicalextents 1
  skew 0
  boottrk 2
  os 2.2
end

# 8" double-sided: a first track of 26 FM sectors of 128 bytes outside the CP/M disk (an offset
# of 3328 bytes), then 26 sectors of 256 bytes a track, so that blocks of 8 sectors cross
# tracks; 494 blocks.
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
end

# 2DD of 9 sectors of 512 bytes through a skew table: blocks of 8 sectors cross tracks, four
# logical extents to an entry, and the last 3 KiB of the disk hold no whole block.
diskdef dd9
  seclen 512
  tracks 160
  sectrk 9
  blocksize 4096
  maxdir 128
  skewtab 0,2,4,6,8,1,3,5,7
  boottrk 2
  os 2.2
  d88:cylinders 80
  d88:heads 2
  d88:sectors 9
  d88:media 0x10
end

# 2HD behind a large system area: exactly 256 blocks, the most that one-byte numbers name.
diskdef hd256
  seclen 1024
  tracks 154
  sectrk 8
  blocksize 4096
  maxdir 64
  skew 0
  boottrk 26
  os 2.2
  d88:cylinders 77
  d88:heads 2
  d88:sectors 8
  d88:media 0x20
end

# Kaypro 4, cpmtools' kpiv: 40 cylinders of two sides of 10 sectors of 512 bytes, numbered 0-9
# on side 0 and 10-19 on side 1, every header saying head 0.
diskdef kp4
  seclen 512
  tracks 80
  sectrk 10
  blocksize 2048
  maxdir 64
  dirblks 2
  skew 0
  boottrk 1
  os 2.2
  d88:cylinders 40
  d88:heads 2
  d88:sectors 10
  d88:numbers 0 10
  d88:headbytes 0
end
)";

// The definition above without a shape: imgraw cannot frame a raw disk of it.
const char* const shapeless = "hd-flat";

// A format as the test knows it, worked out by hand from its definition.
struct disk_format {
    const char* name;
    test::d88_shape shape;   // the physical disk the test frames
    long system_bytes;       // raw bytes before the file area: the offset and the system tracks
    int blocksize;
    int blocks;              // as cpmtools counts them (DSM + 1)
    int dir_blocks;
    int usable_blocks;       // blocks our programs allocate: below this
    int maxdir;
    long entry_bytes;        // file bytes one directory entry holds
    bool fill;               // the disk cpmtools makes for the first test is filled up
    bool found_by_shape;     // a format that imgdir finds without -f
    // Blocks that cpmtools reaches: below this. On a disk of 26 sectors a track, Debian's cpmcp
    // (through libdsk) writes nothing to the sectors of the raw disk's last 26 and says nothing
    // of it, and cannot read them ("Bad parameter"): such a disk is not filled by cpmcp, and a
    // file that reaches its end is not copied back with cpmcp.
    int peer_blocks;

    long capacity() const { return long{usable_blocks - dir_blocks} * blocksize; }
    bool peer_reads_to_the_end() const { return peer_blocks >= usable_blocks; }
};

void PrintTo(const disk_format& f, std::ostream* out) { *out << f.name; }

test::d88_shape uniform(int cylinders, int heads, int sectors, int bytes, unsigned char media, bool fm = false)
{
    const test::track_shape t{sectors, bytes, fm};
    return {cylinders, heads, t, t, media};
}

// The Kaypro 4's disk: sectors 0-9 on side 0, 10-19 on side 1, head byte 0 on both.
const test::d88_shape kaypro4_shape = {40, 2, {10, 512, false}, {10, 512, false}, 0x00, 1, 0, {0, 10}, {0, 0}};

const disk_format formats[] = {
    // d88cpm's own programs never allocate block 155, which cpmtools counts.
    {"d88cpm", uniform(80, 1, 16, 256, 0x10), 8192, 2048, 156, 2, 155, 128, 32768, true, true, 156},
    {"x1", uniform(40, 2, 16, 256, 0x00), 16384, 2048, 152, 1, 152, 64, 32768, false, false, 152},
    {"fm7", uniform(40, 2, 16, 256, 0x00), 16384, 2048, 152, 2, 152, 128, 32768, true, false, 152},
    // The system tracks of 16 x 256 bytes, fill up to the file area at 20,480.
    {"qx10", {40, 2, {10, 512, false}, {16, 256, false}, 0x00, 4, 4096}, 20480, 2048, 190, 2, 190, 128, 32768, false, true, 190},
    // cpmtools does not reach blocks 240-242, on track 76.
    {"ibm-3740", uniform(77, 1, 26, 128, 0x20, true), 6656, 1024, 243, 2, 243, 64, 16384, false, true, 240},
    {"hd-skew", uniform(77, 2, 8, 1024, 0x20), 16384, 2048, 608, 4, 608, 256, 16384, false, false, 608},
    {"hd-flat", uniform(77, 2, 8, 1024, 0x20), 16384, 4096, 304, 1, 304, 128, 16384, true, false, 304},
    // cpmtools does not reach blocks 489-493, in the raw disk's last 6656 bytes.
    {"fm8", {77, 2, {26, 256, false}, {26, 128, true}, 0x00}, 3328 + 6656, 2048, 494, 2, 494, 128, 16384, false, false, 489},
    {"dd9", uniform(80, 2, 9, 512, 0x10), 9216, 4096, 177, 1, 177, 128, 65536, false, false, 177},
    {"hd256", uniform(77, 2, 8, 1024, 0x20), 26 * 8192, 4096, 256, 1, 256, 64, 65536, true, false, 256},
    // The QX-10's tracks, but numbered as no QX-10 numbers them: found by its numbers.
    {"kp4", kaypro4_shape, 5120, 2048, 197, 2, 197, 64, 32768, true, true, 197},
};

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Equal raw disks; on a difference, names the first sector of `seclen` bytes that differs.
testing::AssertionResult same_sectors(const bytes& actual, const bytes& expected, int seclen)
{
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end()) return testing::AssertionSuccess();
    const long at = a - actual.begin();
    return testing::AssertionFailure() << "sector " << at / seclen << " (raw offset " << at / seclen * seclen
                                       << ") differs first at byte " << at % seclen << ": " << int{*a} << " instead of "
                                       << int{*e};
}

// Two fresh folders for one format: our programs run in one, with the test's own definitions
// as ./diskdefs (a built-in format comes from the programs themselves); cpmtools runs in the
// other, whose diskdefs holds the shipped definitions and the test's.
class workspace {
public:
    explicit workspace(const disk_format& f) : f_(f)
    {
        test::write_file(dir_ / "diskdefs", text(own_diskdefs));
        test::write_diskdefs(peer_);
        bytes defs = test::read_file(peer_ / "diskdefs");
        defs.insert(defs.end(), own_diskdefs.begin(), own_diskdefs.end());
        test::write_file(peer_ / "diskdefs", defs);
    }

    const test::temp_dir& dir() const { return dir_; }
    const test::temp_dir& peer() const { return peer_; }
    const std::string& name() const { return name_; }

    // One of our programs with its arguments, its two streams apart.
    test::streams_result ours(const std::string& program, const std::string& args) const
    {
        return test::run_apart(dir_.path(), test::program(program) + " " + args);
    }

    // A cpmtools program, given "-f NAME" first, then `args`; both streams together.
    test::run_result cpm(const std::string& tool, const std::string& args) const
    {
        return test::run(peer_.path(), tool + " -f " + name_ + " " + args + " 2>&1");
    }

    // The D88 image of peer/`raw_name`, framed by the test, written into the programs' folder.
    bytes frame(const std::string& raw_name, const std::string& image_name) const
    {
        const bytes image = test::frame_raw(f_.shape, test::read_file(peer_ / raw_name));
        test::write_file(dir_ / image_name, image);
        return image;
    }

    // The raw view of an image of the programs' folder, written for cpmtools.
    bytes unframe(const std::string& image_name, const std::string& raw_name) const
    {
        const bytes raw = test::with_fill(f_.shape, test::raw_view(test::read_file(dir_ / image_name)));
        test::write_file(peer_ / raw_name, raw);
        return raw;
    }

private:
    const disk_format& f_;
    std::string name_ = f_.name;
    test::temp_dir dir_, peer_;
};

// A file as cpmtools names it ("3:multi.bin") and its contents on the host.
struct cpm_file {
    std::string name;
    bytes data;
    bool text = false;  // copied with cpmcp -t: the host text, lines ending in LF

    std::string host() const { return name.substr(name.find(':') + 1); }
};

// Blocks that cpmtools gives a file of `size` bytes: none for an empty one.
long cpmtools_blocks(const disk_format& f, long size) { return (size + f.blocksize - 1) / f.blocksize; }

// Makes peer/disk.img with cpmtools: a raw disk of the shape's whole length, its system area a
// pattern (which no program may read as the directory or change) and the rest 0xE5, given a file
// system by mkfs.cpm; then several files of several users are copied on, attributes set, and
// gone.bin removed again, which leaves a hole; with `fill`, a last file takes every block left
// to our programs. Returns the files on the disk.
std::vector<cpm_file> make_disk(const workspace& ws, const disk_format& f, bool fill)
{
    std::vector<cpm_file> files = {
        {"0:zero.dat", {}},
        {"0:one", test::pattern(1, 1)},
        {"3:rec.bin", test::pattern(128, 2)},
        {"0:gone.bin", test::pattern(5000, 3)},
        {"15:k16.bin", test::pattern(16385, 4)},
        {"3:multi.bin", test::pattern(2 * f.entry_bytes + 1000, 5)},  // three entries
        {"7:notes.txt", text("first line\nsecond line\n\nlast line\n"), true},
    };
    bytes raw(static_cast<std::size_t>(f.shape.raw_bytes()), 0xE5);
    const bytes system = test::pattern(static_cast<std::size_t>(f.system_bytes), 77);
    std::copy(system.begin(), system.end(), raw.begin());
    test::write_file(ws.peer() / "disk.img", raw);
    test::run_result r = ws.cpm("mkfs.cpm", "disk.img");
    EXPECT_EQ(r.status, 0) << r.output;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string host = std::string("h").append(std::to_string(i));
        test::write_file(ws.peer() / host, files[i].data);
        r = ws.cpm("cpmcp", std::string(files[i].text ? "-t " : "") + "disk.img " + host + " " + files[i].name);
        EXPECT_EQ(r.status, 0) << files[i].name << ": " << r.output;
    }
    const std::pair<const char*, const char*> changes[] = {
        {"cpmchattr", "disk.img r 0:one"}, {"cpmchattr", "disk.img sa 15:k16.bin"}, {"cpmrm", "disk.img 0:gone.bin"}};
    for (const auto& [tool, args] : changes) {
        r = ws.cpm(tool, args);
        EXPECT_EQ(r.status, 0) << tool << " " << args << ": " << r.output;
    }
    files.erase(std::find_if(files.begin(), files.end(), [](const cpm_file& c) { return c.name == "0:gone.bin"; }));
    if (fill) {
        long used = 0;
        for (const cpm_file& c : files) used += cpmtools_blocks(f, static_cast<long>(c.data.size()));
        files.push_back({"0:rest.bin", test::pattern(static_cast<std::size_t>(f.capacity() - used * f.blocksize), 6)});
        test::write_file(ws.peer() / "rest", files.back().data);
        r = ws.cpm("cpmcp", "disk.img rest 0:rest.bin");
        EXPECT_EQ(r.status, 0) << r.output;
    }
    return files;
}

// ---- Listings: imgdir's and cpmls's, brought to the same terms. ----

// What imgdir's listing says, in the terms of test::cpmls_view: "U:NAME.EXT BYTES" and
// "U:NAME.EXT KIBK ATTRIBUTES" for each file, sorted; the kilobytes used, the entries taken,
// the directory's size, and what is free.
struct view {
    std::vector<std::string> sizes, space;
    long used_kib = -1, used_entries = -1, free_kib = -1, max_entries = -1;
};

view imgdir_view(const std::string& listing)
{
    view v;
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty()) return v;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string name, size, kib, word, attributes;
        words >> name >> size >> kib;
        while (words >> word) attributes += " " + word;
        v.sizes.push_back(name + " " + size);
        v.space.push_back(name + " " + kib + attributes);
    }
    // "N files, UK used, FK free, E of M entries free"
    std::istringstream summary(lines.back());
    std::string word, used, free_kib, free_entries, of, max;
    summary >> word >> word >> used >> word >> free_kib >> word >> free_entries >> of >> max;
    v.used_kib = std::stol(used);
    v.free_kib = std::stol(free_kib);
    v.max_entries = std::stol(max);
    v.used_entries = v.max_entries - std::stol(free_entries);
    std::sort(v.sizes.begin(), v.sizes.end());
    std::sort(v.space.begin(), v.space.end());
    return v;
}

// The "U:name" lines of plain cpmls, sorted.
std::vector<std::string> cpmls_names(const workspace& ws, const std::string& raw_name)
{
    const test::run_result ls = ws.cpm("cpmls", raw_name);
    EXPECT_EQ(ls.status, 0) << ls.output;
    std::vector<std::string> names;
    std::istringstream lines(ls.output);
    std::string user = "?";
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == ':')
            user = std::to_string(std::stoi(line)) + ":";
        else if (!line.empty())
            names.push_back(user + line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void expect_fsck_clean(const workspace& ws, const std::string& raw_name)
{
    const test::run_result fsck = ws.cpm("fsck.cpm", "-n " + raw_name);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;
}

void expect_imgcheck_clean(const workspace& ws, const std::string& image_name)
{
    const test::streams_result c = ws.ours("imgcheck", "-f " + ws.name() + " " + image_name);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out, image_name + ": clean\n");
    EXPECT_EQ(c.err, "");
}

// What fsck.cpm -n counts: "USED/TOTAL blocks".
std::pair<long, long> fsck_blocks(const workspace& ws, const std::string& raw_name)
{
    const test::run_result fsck = ws.cpm("fsck.cpm", "-n " + raw_name);
    const std::size_t end = fsck.output.rfind(" blocks");
    const std::size_t slash = fsck.output.rfind('/', end), start = fsck.output.rfind(' ', slash);
    if (end == std::string::npos || slash == std::string::npos || start == std::string::npos) {
        ADD_FAILURE() << fsck.output;
        return {-1, -1};
    }
    return {std::stol(fsck.output.substr(start + 1)), std::stol(fsck.output.substr(slash + 1))};
}

class Formats : public testing::TestWithParam<disk_format> {};

}  // namespace

// A disk that cpmtools made: imgdir lists what cpmls lists, imgfetch fetches what cpmcp copies
// out, imgerase erases what cpmrm removes to the byte, and imgcheck and fsck.cpm both find it clean.
TEST_P(Formats, ProgramsAgreeWithCpmtoolsOnItsDisk)
{
    const disk_format& f = GetParam();
    const workspace ws(f);
    const std::vector<cpm_file> files = make_disk(ws, f, f.fill);
    const bytes image = ws.frame("disk.img", "disk.d88");

    // Listing.
    const test::streams_result listed = ws.ours("imgdir", "-f" + ws.name() + " disk.d88");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const view ours = imgdir_view(listed.out);
    const test::cpmls_view theirs = test::read_cpmls(ws.peer().path(), ws.name(), "disk.img");
    EXPECT_EQ(ours.sizes.size(), files.size()) << listed.out;
    EXPECT_EQ(ours.sizes, theirs.sizes) << listed.out;
    EXPECT_EQ(ours.space, theirs.space) << listed.out;
    EXPECT_EQ(ours.used_kib, theirs.used_kib) << listed.out;
    EXPECT_EQ(ours.used_entries, theirs.used_entries) << listed.out;
    EXPECT_EQ(ours.max_entries, f.maxdir) << listed.out;
    EXPECT_EQ(theirs.max_entries, f.maxdir);
    EXPECT_EQ((ours.used_kib + ours.free_kib) * 1024, f.capacity()) << listed.out;
    if (f.fill) {
        EXPECT_EQ(ours.free_kib, 0) << listed.out;
    }
    if (f.found_by_shape) {
        const test::streams_result found = ws.ours("imgdir", "disk.d88");
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, listed.out);
    }

    // Fetching: every file at once, as cpmcp copies it out, and the text file with -t.
    ASSERT_EQ(test::run(ws.dir().path(), "mkdir out").status, 0);
    const test::streams_result fetched = ws.ours("imgfetch", "-f " + ws.name() + " disk.d88 '*:*' out");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(fetched.out + fetched.err, "");
    std::vector<std::string> hosts;
    std::string copied_names;
    for (const cpm_file& c : files) {
        hosts.push_back(c.host());
        copied_names.append(" ").append(test::quote(c.name));
    }
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(test::list_dir(ws.dir() / "out"), hosts);
    ASSERT_EQ(test::run(ws.peer().path(), "mkdir back").status, 0);
    const test::run_result copied = ws.cpm("cpmcp", "disk.img" + copied_names + " back/");
    ASSERT_EQ(copied.status, 0) << copied.output;
    for (const cpm_file& c : files) {
        const bytes got = test::read_file(ws.dir() / ("out/" + c.host()));
        EXPECT_TRUE(test::same(got, test::read_file(ws.peer() / ("back/" + c.host())))) << c.name;
        if (!c.text) {
            EXPECT_TRUE(test::same(got, c.data)) << c.name;
        }
    }
    const test::streams_result as_text = ws.ours("imgfetch", "-t -f " + ws.name() + " disk.d88 7:notes.txt -");
    EXPECT_EQ(as_text.status, 0) << as_text.err;
    ASSERT_EQ(ws.cpm("cpmcp", "-t disk.img 7:notes.txt notes").status, 0);
    EXPECT_TRUE(test::same(text(as_text.out), test::read_file(ws.peer() / "notes")));
    const auto notes = std::find_if(files.begin(), files.end(), [](const cpm_file& c) { return c.text; });
    EXPECT_TRUE(test::same(text(as_text.out), notes->data));

    // Erasing, a read-only file among them: the raw view of the result is what cpmrm leaves.
    const std::string erased_names = " 0:one 3:multi.bin 15:k16.bin";
    const test::streams_result erased = ws.ours("imgerase", "-o -f " + ws.name() + " disk.d88" + erased_names + " erased.d88");
    ASSERT_EQ(erased.status, 0) << erased.err;
    EXPECT_EQ(erased.out + erased.err, "");
    ASSERT_EQ(test::run(ws.peer().path(), "cp disk.img erased.img").status, 0);
    const test::run_result removed = ws.cpm("cpmrm", "erased.img" + erased_names);
    ASSERT_EQ(removed.status, 0) << removed.output;
    const bytes erased_image = test::read_file(ws.dir() / "erased.d88");
    EXPECT_TRUE(same_sectors(test::raw_view(erased_image), test::without_fill(f.shape, test::read_file(ws.peer() / "erased.img")),
                             f.shape.track.bytes));
    EXPECT_TRUE(test::same(test::frame_only(erased_image), test::frame_only(image)));

    // Checking.
    expect_imgcheck_clean(ws, "disk.d88");
    expect_fsck_clean(ws, "disk.img");
    expect_imgcheck_clean(ws, "erased.d88");
}

// imgstow adds files to a disk that cpmtools made, in its hole and after its files: cpmtools
// reads back the new files and the old, fsck.cpm and imgcheck find it clean, and only sector
// data of the file area changed.
TEST_P(Formats, CpmtoolsReadsWhatImgstowStores)
{
    const disk_format& f = GetParam();
    const workspace ws(f);
    const std::vector<cpm_file> old_files = make_disk(ws, f, false);
    const bytes image = ws.frame("disk.img", "in.d88");

    const std::vector<cpm_file> new_files = {
        {"0:empty.dat", {}},
        {"0:tiny.com", test::pattern(1, 11)},
        {"0:exact.bin", test::pattern(static_cast<std::size_t>(f.entry_bytes), 12)},  // one whole entry
        {"0:large.bin", test::pattern(static_cast<std::size_t>(2 * f.entry_bytes + 12345), 13)},
    };
    std::string args;
    for (const cpm_file& c : new_files) {
        test::write_file(ws.dir() / c.host(), c.data);
        args.append(" ").append(c.host());
    }
    const test::streams_result stow = ws.ours("imgstow", "-f " + ws.name() + " in.d88" + args + " out.d88");
    ASSERT_EQ(stow.status, 0) << stow.out << stow.err;
    EXPECT_EQ(stow.out + stow.err, "");

    const bytes out = test::read_file(ws.dir() / "out.d88");
    EXPECT_TRUE(test::same(test::frame_only(out), test::frame_only(image)));
    const bytes raw_in = test::with_fill(f.shape, test::raw_view(image)), raw_out = ws.unframe("out.d88", "out.img");
    ASSERT_EQ(raw_out.size(), raw_in.size());
    EXPECT_TRUE(std::equal(raw_in.begin(), raw_in.begin() + f.system_bytes, raw_out.begin()))
        << "the system area changed";

    std::vector<std::string> expected;
    for (const auto* list : {&old_files, &new_files})
        for (const cpm_file& c : *list) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cpmls_names(ws, "out.img"), expected);
    expect_fsck_clean(ws, "out.img");
    expect_imgcheck_clean(ws, "out.d88");

    // imgstow writes whole records: cpmcp gives each new file padded with zeros to 128 bytes, an
    // empty one as one record. The old files keep their exact sizes.
    std::string all;
    for (const auto* list : {&old_files, &new_files})
        for (const cpm_file& c : *list)
            if (!c.text) all.append(" ").append(test::quote(c.name));
    ASSERT_EQ(test::run(ws.peer().path(), "mkdir back").status, 0);
    const test::run_result copied = ws.cpm("cpmcp", "out.img" + all + " back/");
    ASSERT_EQ(copied.status, 0) << copied.output;
    for (const cpm_file& c : old_files) {
        if (!c.text) {
            EXPECT_TRUE(test::same(test::read_file(ws.peer() / ("back/" + c.host())), c.data)) << c.name;
        }
    }
    for (const cpm_file& c : new_files)
        EXPECT_TRUE(test::same(test::read_file(ws.peer() / ("back/" + c.host())),
                               test::padded_to_records(c.data.empty() ? bytes(1) : c.data)))
            << c.name;
    ASSERT_EQ(ws.cpm("cpmcp", "-t out.img 7:notes.txt notes").status, 0);
    const auto notes = std::find_if(old_files.begin(), old_files.end(), [](const cpm_file& c) { return c.text; });
    EXPECT_TRUE(test::same(test::read_file(ws.peer() / "notes"), notes->data));
}

// imgstow fills the directory to its last entry and the disk to its last block, and then
// refuses one more file without writing anything; cpmtools finds the same disks full.
TEST_P(Formats, FullDirectoryAndFullDisk)
{
    const disk_format& f = GetParam();
    const workspace ws(f);
    bytes raw(static_cast<std::size_t>(f.shape.raw_bytes()), 0xE5);
    test::write_file(ws.peer() / "empty.img", raw);
    ASSERT_EQ(ws.cpm("mkfs.cpm", "empty.img").status, 0);
    ws.frame("empty.img", "empty.d88");
    test::write_file(ws.dir() / "extra.com", test::pattern(1, 5));
    test::write_file(ws.peer() / "extra.com", test::pattern(1, 5));

    // Refused, with `message` on standard output, and nothing new in the folder.
    auto expect_refused = [&](const std::string& image, const std::string& message) {
        const std::vector<std::string> before = test::list_dir(ws.dir().path());
        const test::streams_result r = ws.ours("imgstow", "-f " + ws.name() + " " + image + " extra.com more.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, message);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::list_dir(ws.dir().path()), before);
    };
    // cpmcp refuses a new file too; on a copy, as cpmcp leaves what it wrote of a file it could not finish.
    auto expect_cpmcp_refuses = [&](const std::string& raw_name) {
        ASSERT_EQ(test::run(ws.peer().path(), "cp " + raw_name + " try.img").status, 0);
        const test::run_result r = ws.cpm("cpmcp", "try.img extra.com 0:extra.com");
        EXPECT_NE(r.status, 0) << r.output;
    };

    {
        SCOPED_TRACE("full directory");
        std::string args;
        std::vector<std::string> expected;
        for (int i = 0; i < f.maxdir; ++i) {
            const std::string name = std::string("f").append(std::to_string(1000 + i));
            test::write_file(ws.dir() / name, test::pattern(1, static_cast<unsigned>(i)));
            args += " " + name;
            expected.push_back("0:" + name);
        }
        const test::streams_result stow = ws.ours("imgstow", "-f " + ws.name() + " empty.d88" + args + " dirfull.d88");
        ASSERT_EQ(stow.status, 0) << stow.out << stow.err;
        expect_refused("dirfull.d88", "directory full\n");
        ws.unframe("dirfull.d88", "dirfull.img");
        EXPECT_EQ(cpmls_names(ws, "dirfull.img"), expected);
        expect_fsck_clean(ws, "dirfull.img");
        expect_cpmcp_refuses("dirfull.img");
    }
    {
        SCOPED_TRACE("full disk");
        const bytes all = test::pattern(static_cast<std::size_t>(f.capacity()), 8);
        test::write_file(ws.dir() / "all.bin", all);
        const test::streams_result stow = ws.ours("imgstow", "-f " + ws.name() + " empty.d88 all.bin diskfull.d88");
        ASSERT_EQ(stow.status, 0) << stow.out << stow.err;
        expect_refused("diskfull.d88", "disk no space\n");
        ws.unframe("diskfull.d88", "diskfull.img");
        expect_fsck_clean(ws, "diskfull.img");
        EXPECT_EQ(fsck_blocks(ws, "diskfull.img"), std::make_pair(long{f.usable_blocks}, long{f.blocks}));
        if (f.peer_reads_to_the_end()) {
            ASSERT_EQ(ws.cpm("cpmcp", "diskfull.img 0:all.bin all.bin").status, 0);
            EXPECT_TRUE(test::same(test::read_file(ws.peer() / "all.bin"), all));
        }
        if (f.usable_blocks == f.blocks) expect_cpmcp_refuses("diskfull.img");
    }
}

// imgraw writes the raw view that the test's own de-framer takes, and frames a raw disk as the
// test's framer lays out a fresh image.
TEST_P(Formats, ImgrawAgreesWithTheFramer)
{
    const disk_format& f = GetParam();
    const workspace ws(f);
    const bytes raw = test::with_fill(f.shape, test::pattern(static_cast<std::size_t>(f.shape.raw_bytes() - f.shape.fill), 21));
    test::write_file(ws.dir() / "in.d88", test::frame_raw(f.shape, raw));
    const test::streams_result out = ws.ours("imgraw", "-f " + ws.name() + " in.d88 out.img");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(same_sectors(test::read_file(ws.dir() / "out.img"), raw, f.shape.track.bytes));

    const test::streams_result back = ws.ours("imgraw", "-r -f " + ws.name() + " out.img back.d88");
    if (f.name == std::string(shapeless)) {
        EXPECT_EQ(back.status, 1);
        EXPECT_EQ(back.err, "no shape for format " + std::string(shapeless) + ": its definition needs d88:cylinders, d88:heads and d88:sectors\n");
        EXPECT_FALSE(test::exists(ws.dir() / "back.d88"));
        return;
    }
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(test::same(test::read_file(ws.dir() / "back.d88"), test::frame_raw(f.shape, raw, test::placement::in_order)));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Formats, testing::ValuesIn(formats), test::name_label<disk_format>);

// A format that is not found or cannot describe a disk stops every program before it reads or
// writes anything: its message, which says why a definition is bad, where and in which file (on
// standard output for imgstow, standard error for the others) and status 1, or 2 for imgcheck.
// A definition in ./diskdefs hides a built-in one.
TEST(FormatErrors, NothingIsWritten)
{
    const std::string broken = "diskdef broken\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 1000\n"
                               "  maxdir 64\n  boottrk 2\nend\n"
                               "diskdef x1\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 64\nend\n"
                               "diskdef pcw\n  seclen 512\n  tracks 40\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n"
                               "  boottrk 1\n  libdsk:format pcw180\nend\n"
                               "diskdef huge\n  seclen 16384\n  tracks 4\n  sectrk 8\n  blocksize 16384\n  maxdir 64\n"
                               "  boottrk 1\n  d88:cylinders 82\n  d88:heads 2\n  d88:sectors 255\nend\n";
    const struct {
        const char* name;
        std::string message;
    } choices[] = {
        {"nosuch", "unknown format nosuch\n"},
        {"broken", "bad format broken: diskdefs: blocksize: 1000 is not from 1024 to 16384 (line 5)\n"},
        {"x1", "bad format x1: diskdefs: boottrk: missing (nor is bootsec given) (lines 9-15)\n"},
        {"pcw", "bad format pcw: diskdefs: libdsk:format: cpmtools lays the disk out by libdsk's geometry, not by this "
                "definition (line 23)\n"},
        // An image of 82 x 2 x 255 sectors of 16K: 685 MB.
        {"huge", "bad format huge: diskdefs: d88:cylinders: the shape's image takes 685848688 bytes, past the 16 MiB an "
                 "image may take: give it fewer cylinders, heads or sectors (the disk needs 524288 bytes) (line 32)\n"},
    };
    const struct {
        const char* program;
        std::string args;  // FMT stands for the format's name
        bool on_stdout;
        int status;
    } runs[] = {
        {"imgdir", "-f FMT disk.d88", false, 1},
        {"imgfetch", "-t -f FMT disk.d88 '*' out", false, 1},
        {"imgerase", "-o -fFMT disk.d88 width.com new.d88", false, 1},
        {"imgcheck", "-f FMT disk.d88", false, 2},
        {"imgraw", "-f FMT disk.d88 new.img", false, 1},
        {"imgraw", "-r -f FMT disk.img new.d88", false, 1},
        {"imgstow", "-f FMT disk.d88 host.bin new.d88", true, 1},
    };
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(broken));
    const bytes raw(static_cast<std::size_t>(formats[0].shape.raw_bytes()), 0xE5);
    test::write_file(dir / "disk.d88", test::frame_raw(formats[0].shape, raw));
    test::write_file(dir / "disk.img", raw);
    test::write_file(dir / "host.bin", test::pattern(100, 1));
    ASSERT_EQ(test::run(dir.path(), "mkdir out").status, 0);
    const std::string snapshot = "find . -printf '%p %y %s %m\\n' | sort; find . -type f -exec md5sum {} + | sort";
    const std::string before = test::run(dir.path(), snapshot).output;
    for (const auto& choice : choices)
        for (const auto& r : runs) {
            std::string args = r.args;
            args.replace(args.find("FMT"), 3, choice.name);
            SCOPED_TRACE(std::string(r.program) + " " + args);
            const test::streams_result got = test::run_apart(dir.path(), test::program(r.program) + " " + args);
            EXPECT_EQ(got.status, r.status);
            EXPECT_EQ(r.on_stdout ? got.out : got.err, choice.message);
            EXPECT_EQ(r.on_stdout ? got.err : got.out, "");
            EXPECT_EQ(test::run(dir.path(), snapshot).output, before);
        }
}

namespace {

// A raw disk that cpmtools makes: mkfs.cpm -f `format` on `length` bytes of 0xE5, then `files`
// copied on with cpmcp; the peer folder has the shipped definitions and cpmtools' own epsqx10
// and kpiv.
bytes cpmtools_raw(const test::temp_dir& peer, const std::string& format, long length,
                   const std::vector<std::pair<std::string, bytes>>& files)
{
    test::write_diskdefs(peer);
    for (const char* own : {"epsqx10", "kpiv"}) {
        const std::string definition = std::string("awk '/^diskdef ") + own + "$/,/^end$/' /etc/cpmtools/diskdefs";
        EXPECT_EQ(test::run(peer.path(), definition + " | grep -q sectrk && " + definition + " >> diskdefs").status, 0) << own;
    }
    test::write_file(peer / "disk.img", bytes(static_cast<std::size_t>(length), 0xE5));
    test::run_result r = test::run(peer.path(), "mkfs.cpm -f " + format + " disk.img 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& [name, data] : files) {
        test::write_file(peer / "host", data);
        r = test::run(peer.path(), "cpmcp -f " + format + " disk.img host 0:" + name + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
    }
    return test::read_file(peer / "disk.img");
}

const test::d88_shape qx10_disk = {40, 2, {10, 512, false}, {16, 256, false}, 0x00, 4, 4096};

// The files of the disks below: one over several tracks, one small.
const std::vector<std::pair<std::string, bytes>> disk_files = {{"big.dat", test::pattern(30000, 61)},
                                                               {"small.txt", test::pattern(300, 62)}};

// Each file fetched from `image` with our programs (`format_option` given) is the file cpmtools
// stored, and imgcheck calls the image clean.
void expect_files_read(const test::temp_dir& dir, const std::string& format_option, const std::string& image)
{
    const test::streams_result listed = test::run_apart(dir.path(), test::program("imgdir") + " " + format_option + image);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(test::run(dir.path(), "rm -rf back && mkdir back").status, 0);
    const test::streams_result fetched =
        test::run_apart(dir.path(), test::program("imgfetch") + " " + format_option + image + " '*' back");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    for (const auto& [name, data] : disk_files) EXPECT_TRUE(test::same(test::read_file(dir / ("back/" + name)), data)) << name;
    const test::streams_result checked = test::run_apart(dir.path(), test::program("imgcheck") + " " + format_option + image);
    EXPECT_EQ(checked.out, image + ": clean\n") << checked.err;
    EXPECT_EQ(checked.status, 0);
}

}  // namespace

// A QX-10 disk in D88, its tracks in order: cylinders 0 and 1 of 16 sectors of 256 bytes, the
// rest of 10 of 512. Under a definition that gives every track 10 x 512 (the system tracks
// outside its file area), the system tracks are read as their own headers say: the image opens,
// its files read back, and imgcheck finds no sector that is not there. The built-in qx10 knows
// the disk as it is, with and without -f.
TEST(OtherMachines, SystemTracksOfAnotherLayout)
{
    test::temp_dir dir, peer;
    const bytes raw = cpmtools_raw(peer, "epsqx10", 409600, disk_files);
    test::write_file(dir / "qx10.d88", test::frame_raw(qx10_disk, raw, test::placement::in_order));
    test::write_file(dir / "diskdefs", text("diskdef tens\n  seclen 512\n  tracks 40\n  sectrk 20\n  blocksize 2048\n"
                                            "  maxdir 128\n  skew 0\n  boottrk 2\n  os 2.2\n  d88:cylinders 40\n"
                                            "  d88:heads 2\n  d88:sectors 10\nend\n"));
    {
        SCOPED_TRACE("every track 10 x 512");
        expect_files_read(dir, "-f tens ", "qx10.d88");
    }
    {
        SCOPED_TRACE("qx10");
        expect_files_read(dir, "-f qx10 ", "qx10.d88");
    }
    {
        // Without the definition above, which fits the disk as well and would leave two to choose from.
        SCOPED_TRACE("found");
        ASSERT_EQ(test::run(dir.path(), "rm diskdefs").status, 0);
        expect_files_read(dir, "", "qx10.d88");
    }
}

// The raw disk of a QX-10 image is what cpmtools' epsqx10 addresses: the system tracks' 16,384
// bytes, fill up to 20,480, the file area. imgraw -r -f qx10 takes that raw disk (409,600 bytes)
// and a dump of the tracks' sectors back to back (405,504), and frames both alike.
TEST(OtherMachines, QX10RawDiskAsCpmtoolsAddressesIt)
{
    test::temp_dir dir, peer;
    const bytes raw = cpmtools_raw(peer, "epsqx10", 409600, disk_files);
    const bytes image = test::frame_raw(qx10_disk, raw, test::placement::in_order);
    test::write_file(dir / "raw.img", raw);
    test::write_file(dir / "dump.img", test::without_fill(qx10_disk, raw));
    for (const std::string input : {"raw.img", "dump.img"}) {
        SCOPED_TRACE(input);
        const test::streams_result framed = test::run_apart(dir.path(), test::program("imgraw") + " -r -f qx10 " + input + " out.d88");
        ASSERT_EQ(framed.status, 0) << framed.err;
        EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), image));
    }

    const test::streams_result written = test::run_apart(dir.path(), test::program("imgraw") + " -f qx10 out.d88 " + (peer / "back.img"));
    ASSERT_EQ(written.status, 0) << written.err;
    bytes expected = raw;
    std::fill_n(expected.begin() + 16384, 4096, 0xFF);  // the fill, which no track holds
    EXPECT_TRUE(test::same(test::read_file(peer / "back.img"), expected));
    const test::run_result listed = test::run(peer.path(), "cpmls -f epsqx10 back.img 2>&1");
    EXPECT_EQ(listed.output, "0:\nbig.dat\nsmall.txt\n");
    for (const auto& [name, data] : disk_files) {
        ASSERT_EQ(test::run(peer.path(), "cpmcp -f epsqx10 back.img 0:" + name + " got 2>&1").status, 0);
        EXPECT_TRUE(test::same(test::read_file(peer / "got"), data)) << name;
    }
}

// A Kaypro 4 disk as the Kaypro writes it, its raw disk made by cpmtools' kpiv: in D88, sectors
// 0-9 on side 0 and 10-19 on side 1, every header saying head 0. With kp4 in ./diskdefs it is
// found without -f, read and written as cpmtools reads it; under kpiv, which has no shape, it is
// as clean. imgraw gives back cpmtools' raw disk and frames it with the Kaypro's numbers. The
// QX-10 numbers its tracks otherwise and fits neither this disk nor the same tracks numbered from 1.
TEST(OtherMachines, Kaypro4NumbersItsSectorsAndHeads)
{
    test::temp_dir dir, peer;
    const bytes raw = cpmtools_raw(peer, "kpiv", 409600, disk_files);
    test::write_file(dir / "diskdefs", text(own_diskdefs));
    test::write_file(dir / "kaypro.d88", test::frame_raw(kaypro4_shape, raw));
    for (const char* named : {"", "-f kp4 ", "-f kpiv "}) {
        SCOPED_TRACE(named);
        expect_files_read(dir, named, "kaypro.d88");
    }
    auto ours = [&](const std::string& program, const std::string& args) {
        return test::run_apart(dir.path(), test::program(program) + " " + args);
    };
    const test::streams_result raw_out = ours("imgraw", "kaypro.d88 " + (peer / "back.img"));
    ASSERT_EQ(raw_out.status, 0) << raw_out.err;
    EXPECT_TRUE(test::same(test::read_file(peer / "back.img"), raw));

    // imgstow, without -f, stores a file that cpmtools reads back from the raw disk.
    const bytes added = test::pattern(5000, 63);
    test::write_file(dir / "added.bin", added);
    const test::streams_result stowed = ours("imgstow", "kaypro.d88 added.bin stowed.d88");
    ASSERT_EQ(stowed.status, 0) << stowed.out;
    ASSERT_EQ(ours("imgraw", "stowed.d88 " + (peer / "stowed.img")).status, 0);
    const test::run_result listed = test::run(peer.path(), "cpmls -f kpiv stowed.img 2>&1");
    EXPECT_EQ(listed.output, "0:\nadded.bin\nbig.dat\nsmall.txt\n");
    for (const auto& [name, data] : disk_files) {
        ASSERT_EQ(test::run(peer.path(), "cpmcp -f kpiv stowed.img 0:" + name + " got 2>&1").status, 0);
        EXPECT_TRUE(test::same(test::read_file(peer / "got"), data)) << name;
    }
    ASSERT_EQ(test::run(peer.path(), "cpmcp -f kpiv stowed.img 0:added.bin got 2>&1").status, 0);
    EXPECT_TRUE(test::same(test::read_file(peer / "got"), test::padded_to_records(added)));
    const test::run_result fsck = test::run(peer.path(), "fsck.cpm -n -f kpiv stowed.img 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // cpmtools' raw disk framed as the Kaypro numbers it, and what imgraw -r frames read back.
    test::write_file(dir / "kaypro.img", raw);
    ASSERT_EQ(ours("imgraw", "-r -f kp4 kaypro.img framed.d88").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "framed.d88"), test::frame_raw(kaypro4_shape, raw, test::placement::in_order)));

    // The same tracks numbered 1-10 on both sides, as a QX-10 numbers its file area: not the
    // Kaypro's disk, but a sound one under kpiv.
    test::d88_shape renumbered = kaypro4_shape;
    renumbered.numbers = {1, 1};
    renumbered.head_bytes = {0, 1};
    test::write_file(dir / "renumbered.d88", test::frame_raw(renumbered, raw));
    expect_files_read(dir, "-f kpiv ", "renumbered.d88");
    for (const char* named : {"", "-f kp4 "}) {
        SCOPED_TRACE(named);
        const test::streams_result r = ours("imgdir", std::string(named) + "renumbered.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, *named ? "bad image renumbered.d88\n" : "unknown format renumbered.d88\n");
    }
    ASSERT_EQ(test::run(dir.path(), "rm diskdefs").status, 0);
    for (const char* named : {"", "-f qx10 "}) {
        SCOPED_TRACE(named);
        const test::streams_result r = ours("imgdir", std::string(named) + "kaypro.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, *named ? "bad image kaypro.d88\n" : "unknown format kaypro.d88\n");
    }
}

// Without a shape, each track the image holds has the place of its track-table index, as
// cpmtools reads the raw disk of the same tracks: a system track missing reads as fill and moves
// no other; a track of the file area missing makes a bad image, and imgcheck names it.
TEST(OtherMachines, TracksWithoutAShapeByTheirIndex)
{
    test::temp_dir dir, peer;
    const test::d88_shape x1 = {40, 2, {16, 256, false}, {16, 256, false}, 0x00};
    const bytes image = test::frame_raw(x1, cpmtools_raw(peer, "x1", 327680, disk_files));
    test::write_file(dir / "diskdefs", text("diskdef flat\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n"
                                            "  maxdir 64\n  skew 0\n  boottrk 4\n  os 2.2\nend\n"));
    auto without = [&](std::initializer_list<int> indices) {
        bytes b = image;
        for (int i : indices) test::d88::put4(b, test::d88::table_offset + 4 * i, 0);
        return b;
    };
    test::write_file(dir / "whole.d88", image);
    test::write_file(dir / "system.d88", without({1}));  // cylinder 0 side 1
    {
        SCOPED_TRACE("whole");
        expect_files_read(dir, "-f flat ", "whole.d88");
    }
    {
        SCOPED_TRACE("a system track missing");
        expect_files_read(dir, "-f flat ", "system.d88");
    }
    const struct {
        const char* what;
        bytes image;
        std::vector<std::string> lines;
    } holes[] = {
        {"a track of the file area", without({21}), {"track 10 side 1: no entry in the track table (offset 116)"}},
        {"the last cylinder", without({78, 79}),
         {"track 39 side 0: no entry in the track table (offset 344)", "track 39 side 1: no entry in the track table (offset 348)"}},
    };
    for (const auto& hole : holes) {
        SCOPED_TRACE(hole.what);
        test::write_file(dir / "hole.d88", hole.image);
        const test::streams_result listed = test::run_apart(dir.path(), test::program("imgdir") + " -f flat hole.d88");
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.err, "bad image hole.d88\n");
        ASSERT_EQ(test::run(dir.path(), "rm -rf back && mkdir back").status, 0);
        const test::streams_result fetched = test::run_apart(dir.path(), test::program("imgfetch") + " -f flat hole.d88 '*' back");
        EXPECT_EQ(fetched.status, 1);
        EXPECT_EQ(fetched.err, "bad image hole.d88\n");
        const test::streams_result checked = test::run_apart(dir.path(), test::program("imgcheck") + " -f flat hole.d88");
        EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
        for (const std::string& line : hole.lines)
            EXPECT_NE(checked.out.find(line + "\n"), std::string::npos) << checked.out;
    }
}

// cpmtools' td143ssdd8: 1K blocks, 346 of them, so 16-bit block numbers, eight to an entry: an
// entry holds 64 records, half a logical extent, and is a logical extent of its own (EXM 0).
// cpmtools 2.23 reads and writes only files of one entry (8K) right on such a disk (it gives the
// second 8K of each 16K the first one's blocks), so it is held to those, and to fsck.cpm finding
// a disk of longer files that imgstow wrote clean. Its files are of users past 0: with a zero
// first byte of the disk, libdsk takes the directory for a boot sector and cpmtools crashes.
TEST(OneKilobyteBlocks, ProgramsAndCpmtoolsReadEachOthersFiles)
{
    const std::string defs = "diskdef td143ssdd8\n  seclen 512\n  tracks 77\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n"
                             "  skew 0\n  boottrk 0\n  os 2.2\n  d88:cylinders 77\n  d88:heads 1\n  d88:sectors 9\nend\n";
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(defs));
    auto cpm = [&](const std::string& command) { return test::run(dir.path(), command + " 2>&1"); };
    auto ours = [&](const std::string& program, const std::string& args) {
        return test::run_apart(dir.path(), test::program(program) + " -f td143ssdd8 " + args);
    };

    // cpmtools makes the disk; imgraw frames it, imgdir lists and imgfetch fetches its files.
    const std::vector<cpm_file> theirs = {
        {"1:empty.dat", {}},
        {"1:f100.bin", test::pattern(100, 1)},
        {"1:k1.bin", test::pattern(1024, 2)},
        {"2:k5.bin", test::pattern(5000, 3)},
        {"1:k8.bin", test::pattern(8192, 4)},  // a whole entry
    };
    test::write_file(dir / "disk.img", bytes(77 * 9 * 512, 0xE5));
    ASSERT_EQ(cpm("mkfs.cpm -f td143ssdd8 disk.img").status, 0);
    for (const cpm_file& c : theirs) {
        test::write_file(dir / c.host(), c.data);
        const test::run_result r = cpm("cpmcp -f td143ssdd8 disk.img " + c.host() + " " + c.name);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.output;
    }
    const bytes raw = test::read_file(dir / "disk.img");
    EXPECT_EQ(raw[4 * 32 + 12], 0);  // k8.bin: EX 0, RC 64
    EXPECT_EQ(raw[4 * 32 + 15], 64);
    const test::streams_result framed = ours("imgraw", "-r disk.img disk.d88");
    ASSERT_EQ(framed.status, 0) << framed.err;
    const test::streams_result listed = ours("imgdir", "disk.d88");
    ASSERT_EQ(listed.status, 0) << listed.err;
    const view listing = imgdir_view(listed.out);
    const test::cpmls_view cpmls = test::read_cpmls(dir.path(), "td143ssdd8", "disk.img");
    EXPECT_EQ(listing.sizes, cpmls.sizes) << listed.out;
    EXPECT_EQ(listing.space, cpmls.space) << listed.out;
    EXPECT_EQ(listing.used_kib, cpmls.used_kib) << listed.out;
    EXPECT_EQ(listing.free_kib, 346 - 2 - cpmls.used_kib) << listed.out;
    ASSERT_EQ(test::run(dir.path(), "mkdir out back").status, 0);
    const test::streams_result fetched = ours("imgfetch", "disk.d88 '*:*' out");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    for (const cpm_file& c : theirs) EXPECT_TRUE(test::same(test::read_file(dir / ("out/" + c.host())), c.data)) << c.name;

    // imgstow stores files of one entry and of several; cpmtools reads back those of one, and
    // fsck.cpm, imgcheck and our readers take them all.
    const std::vector<cpm_file> mine = {
        {"0:s3000.bin", test::pattern(3000, 5)},
        {"0:whole.bin", test::pattern(8192, 6)},
        {"0:big.bin", test::pattern(20000, 7)},      // entries of 64, 64 and 29 records
        {"0:huge.bin", test::pattern(5 * 8192 + 1, 8)},  // six entries, the last of one record
    };
    std::string args;
    for (const cpm_file& c : mine) {
        test::write_file(dir / c.host(), c.data);
        args += " " + c.host();
    }
    const test::streams_result stored = ours("imgstow", "disk.d88" + args + " new.d88");
    ASSERT_EQ(stored.status, 0) << stored.out;
    ASSERT_EQ(ours("imgraw", "new.d88 new.img").status, 0);
    const test::run_result fsck = cpm("fsck.cpm -n -f td143ssdd8 new.img");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;
    const test::streams_result checked = ours("imgcheck", "new.d88");
    EXPECT_EQ(checked.out, "new.d88: clean\n") << checked.err;
    for (const char* name : {"s3000.bin", "whole.bin"}) {
        const test::run_result r = cpm("cpmcp -f td143ssdd8 new.img 0:" + std::string(name) + " back/");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto c = std::find_if(mine.begin(), mine.end(), [&](const cpm_file& m) { return m.host() == name; });
        EXPECT_TRUE(test::same(test::read_file(dir / ("back/" + c->host())), test::padded_to_records(c->data))) << name;
    }
    // big.bin's entries: EX counts entries, RC their records.
    const bytes new_raw = test::read_file(dir / "new.img");
    std::vector<std::pair<int, int>> extents;
    for (int i = 0; i < 64; ++i)
        if (std::string(new_raw.begin() + i * 32, new_raw.begin() + i * 32 + 12) == std::string("\0BIG     BIN", 12))
            extents.emplace_back(new_raw[i * 32 + 12], new_raw[i * 32 + 15]);
    EXPECT_EQ(extents, (std::vector<std::pair<int, int>>{{0, 64}, {1, 64}, {2, 29}}));
    const test::streams_result relisted = ours("imgdir", "new.d88 big.bin huge.bin");
    EXPECT_EQ(relisted.out, " 0:BIG.BIN         20096   20K\n 0:HUGE.BIN        41088   41K\n"
                            "9 files, 87K used, 257K free, 48 of 64 entries free\n");
    const test::streams_result again = ours("imgfetch", "new.d88 '*' out");
    ASSERT_EQ(again.status, 0) << again.err;
    for (const cpm_file& c : mine)
        EXPECT_TRUE(test::same(test::read_file(dir / ("out/" + c.host())), test::padded_to_records(c.data))) << c.name;
}

// On os isx the last-record byte (S1) counts the bytes the last record does not use, as cpmtools
// reads it: imgdir lists and imgfetch fetches the sizes cpmls and cpmcp give. imgstow stores
// whole records (S1 0), which cpmtools reads as whole records too.
TEST(IsxByteCounts, ProgramsAgreeWithCpmtools)
{
    const std::string defs = "diskdef isx8\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
                             "  skew 6\n  boottrk 2\n  os isx\n  d88:cylinders 77\n  d88:heads 1\n  d88:sectors 26\n"
                             "  d88:density fm\nend\n";
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text(defs));
    auto cpm = [&](const std::string& command) { return test::run(dir.path(), command + " 2>&1"); };
    auto ours = [&](const std::string& program, const std::string& args) {
        return test::run_apart(dir.path(), test::program(program) + " -f isx8 " + args);
    };
    const std::vector<cpm_file> files = {
        {"0:one.bin", test::pattern(1, 1)},         // S1 127
        {"0:f100.bin", test::pattern(100, 2)},      // S1 28
        {"0:rec.bin", test::pattern(128, 3)},       // S1 0
        {"0:f300.bin", test::pattern(300, 4)},      // S1 84
        {"0:multi.bin", test::pattern(20000, 5)},   // two entries, S1 96 in the last
    };
    test::write_file(dir / "disk.img", bytes(77 * 26 * 128, 0xE5));
    ASSERT_EQ(cpm("mkfs.cpm -f isx8 disk.img").status, 0);
    for (const cpm_file& c : files) {
        test::write_file(dir / c.host(), c.data);
        const test::run_result r = cpm("cpmcp -f isx8 disk.img " + c.host() + " " + c.name);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.output;
    }
    ASSERT_EQ(ours("imgraw", "-r disk.img disk.d88").status, 0);
    const test::streams_result listed = ours("imgdir", "disk.d88");
    ASSERT_EQ(listed.status, 0) << listed.err;
    const test::cpmls_view cpmls = test::read_cpmls(dir.path(), "isx8", "disk.img");
    EXPECT_EQ(imgdir_view(listed.out).sizes, cpmls.sizes) << listed.out;
    EXPECT_NE(listed.out.find(" 0:F100.BIN          100    1K\n"), std::string::npos) << listed.out;
    ASSERT_EQ(test::run(dir.path(), "mkdir out").status, 0);
    const test::streams_result fetched = ours("imgfetch", "disk.d88 '*' out");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    for (const cpm_file& c : files) EXPECT_TRUE(test::same(test::read_file(dir / ("out/" + c.host())), c.data)) << c.name;

    // A file imgstow stores: S1 0, a whole record for cpmtools as for imgdir.
    test::write_file(dir / "new.bin", test::pattern(100, 6));
    ASSERT_EQ(ours("imgstow", "disk.d88 new.bin new.d88").status, 0);
    ASSERT_EQ(ours("imgraw", "new.d88 new.img").status, 0);
    const test::run_result ls = cpm("cpmls -l -f isx8 new.img");
    EXPECT_NE(ls.output.find("     128 "), std::string::npos) << ls.output;
    const test::streams_result relisted = ours("imgdir", "new.d88 new.bin");
    EXPECT_TRUE(relisted.out.starts_with(" 0:NEW.BIN           128    1K\n")) << relisted.out;
    const test::run_result fsck = cpm("fsck.cpm -n -f isx8 new.img");
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;
}
