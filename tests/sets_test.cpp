// Files that hold several disks of different formats, one after another, through every program
// with -d N: each disk reads and changes as it does on its own, and every other disk's bytes go
// through untouched. The disks are made by imgforge and by cpmtools, framed by the test itself
// (d88_frame.h); the set is the test's own concatenation of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "d88_frame.h"
#include "support.h"

using test::bytes;

namespace {

test::d88_shape uniform(int cylinders, int heads, int sectors, int bytes, unsigned char media, bool fm = false)
{
    const test::track_shape t{sectors, bytes, fm};
    return {cylinders, heads, t, t, media};
}

// A disk of the set.
struct member {
    std::string format;
    std::string doomed;  // a file on it, for imgerase
    bytes raw;           // its raw disk, for the cpmtools ones
    bytes image;
    test::d88_shape shape{};  // for the cpmtools ones
};

// A cpmtools disk: mkfs.cpm on a raw disk of 0xE5 bytes, then `files` copied on with cpmcp.
member cpmtools_disk(const std::string& format, const test::d88_shape& shape,
                     const std::vector<std::pair<std::string, bytes>>& files)
{
    test::temp_dir peer;
    test::write_diskdefs(peer);
    test::write_file(peer / "disk.img", bytes(static_cast<std::size_t>(shape.raw_bytes()), 0xE5));
    test::run_result r = test::run(peer.path(), "mkfs.cpm -f " + format + " disk.img 2>&1");
    EXPECT_EQ(r.status, 0) << format << ": " << r.output;
    for (const auto& [name, data] : files) {
        test::write_file(peer / "host", data);
        r = test::run(peer.path(), "cpmcp -f " + format + " disk.img host 0:" + name + " 2>&1");
        EXPECT_EQ(r.status, 0) << format << " " << name << ": " << r.output;
    }
    member m{format, "gone.bin", test::read_file(peer / "disk.img"), {}, shape};
    m.image = test::frame_raw(shape, m.raw);
    return m;
}

// Shapes of the built-in formats, worked out from their definitions.
const test::d88_shape ibm_shape = uniform(77, 1, 26, 128, 0x20, true), qx10_shape = {40, 2, {10, 512, false}, {16, 256, false}, 0x00, 4, 4096},
                      x1_shape = uniform(40, 2, 16, 256, 0x00);

// Four disks: the default one as imgforge writes it; an 8" FM disk, shorter than the default
// (a reader of it that takes a default disk's length takes the start of the next disk too); a
// QX-10 disk, longer than the default; an X1 disk, which files of its own (one in block 1) tell
// from an FM-7 disk.
const std::vector<member>& disks()
{
    static const std::vector<member> made = [] {
        std::vector<member> d;
        d.push_back({"d88cpm", "width.com", {}, test::fresh_image()});
        d.push_back(cpmtools_disk("ibm-3740", ibm_shape,
                                  {{"notes.txt", test::pattern(700, 21)}, {"gone.bin", test::pattern(5000, 22)}}));
        d.push_back(cpmtools_disk("qx10", qx10_shape,
                                  {{"gone.bin", test::pattern(9000, 31)}, {"big.dat", test::pattern(40000, 32)}}));
        d.push_back(cpmtools_disk("x1", x1_shape, {{"first.com", test::pattern(3000, 41)}, {"gone.bin", test::pattern(100, 42)}}));
        return d;
    }();
    return made;
}

bytes joined(const std::vector<bytes>& parts)
{
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<bytes> images()
{
    std::vector<bytes> parts;
    for (const member& m : disks()) parts.push_back(m.image);
    return parts;
}

const bytes& set_bytes()
{
    static const bytes set = joined(images());
    return set;
}

test::streams_result ours(const test::temp_dir& dir, const std::string& program, const std::string& args)
{
    return test::run_apart(dir.path(), test::program(program) + " " + args);
}

// How a run names disk `n`: "" for none (disk 1, as before), "-d N" otherwise, once joined.
std::string disk_option(int n)
{
    if (n == 0) return "";
    return n == 3 ? "-d3 " : "-d " + std::to_string(n) + " ";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every file in a folder and its bytes.
std::vector<std::pair<std::string, bytes>> folder_contents(const std::string& folder)
{
    std::vector<std::pair<std::string, bytes>> files;
    for (const std::string& name : test::list_dir(folder)) files.emplace_back(name, test::read_file(folder + "/" + name));
    return files;
}

// Disk N of a run that names it (0: none, which is disk 1), with and without the format named.
struct pick {
    int n;
    bool named;
};
std::vector<pick> picks()
{
    std::vector<pick> all;
    for (int n = 0; n <= static_cast<int>(disks().size()); ++n)
        for (const bool named : {false, true}) all.push_back({n, named});
    return all;
}

}  // namespace

// imgdir and imgfetch on disk N of the set give what they give on that disk alone, found by its
// own shape or under the format named, and imgraw writes the test's own raw view of that disk.
TEST(DiskSets, ReadersSeeEachDiskAsItIsAlone)
{
    test::temp_dir dir;
    test::write_file(dir / "set.d88", set_bytes());
    for (const pick& p : picks()) {
        const member& m = disks()[p.n == 0 ? 0 : p.n - 1];
        const std::string f = p.named ? "-f " + m.format + " " : "", d = disk_option(p.n);
        const std::string tag = std::to_string(p.n) + (p.named ? "f" : "");
        SCOPED_TRACE("disk " + std::to_string(p.n) + " (" + m.format + ")" + (p.named ? " named" : ""));
        test::write_file(dir / "alone.d88", m.image);

        const test::streams_result listed = ours(dir, "imgdir", f + d + "set.d88");
        const test::streams_result alone = ours(dir, "imgdir", f + "alone.d88");
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.out, alone.out);

        const std::string from_set = "set" + tag, from_alone = "alone" + tag;
        ASSERT_EQ(test::run(dir.path(), "mkdir " + test::quote(from_set) + " " + test::quote(from_alone)).status, 0);
        const test::streams_result fetched = ours(dir, "imgfetch", f + d + "set.d88 '*' " + test::quote(from_set));
        const test::streams_result fetched_alone = ours(dir, "imgfetch", f + "alone.d88 '*' " + test::quote(from_alone));
        ASSERT_EQ(fetched_alone.status, 0) << fetched_alone.err;
        EXPECT_EQ(fetched.status, 0) << fetched.err;
        EXPECT_EQ(fetched.out + fetched.err, "");
        const auto files = folder_contents(dir / from_set);
        EXPECT_FALSE(files.empty());
        EXPECT_EQ(files, folder_contents(dir / from_alone));

        const test::streams_result raw = ours(dir, "imgraw", f + d + "set.d88 " + test::quote(from_set + ".img"));
        EXPECT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(raw.out + raw.err, "");
        EXPECT_TRUE(test::same(test::read_file(dir / (from_set + ".img")), test::with_fill(m.shape, test::raw_view(m.image))));
    }
    EXPECT_TRUE(test::same(test::read_file(dir / "set.d88"), set_bytes())) << "a reader changed the set";
}

// imgstow and imgerase on disk N, to a new file and in place: disk N becomes what the program
// makes of it alone, and the disks before and after it keep every byte.
TEST(DiskSets, WritersChangeOnlyTheirDisk)
{
    test::temp_dir dir;
    test::write_file(dir / "set.d88", set_bytes());
    test::write_file(dir / "new.com", test::pattern(3000, 9));
    const struct {
        const char* program;
        const char* options;
        bool erases;  // names the disk's own doomed file, rather than storing new.com
    } writers[] = {
        {"imgstow", "", false},
        {"imgerase", "-o ", true},
    };
    for (const auto& w : writers)
        for (const pick& p : picks()) {
            const std::size_t k = p.n == 0 ? 0 : static_cast<std::size_t>(p.n - 1);
            const member& m = disks()[k];
            const std::string head = w.options + (p.named ? "-f " + m.format + " " : "");
            const std::string tail = " " + (w.erases ? m.doomed : std::string("new.com")) + " ";
            SCOPED_TRACE(std::string(w.program) + tail + "on disk " + std::to_string(p.n) + " (" + m.format + ")" +
                         (p.named ? " named" : ""));

            test::write_file(dir / "alone.d88", m.image);
            // An X1 disk has the FM-7's shape too: a writer takes neither unless one is named.
            if (!p.named && m.format == "x1") {
                for (const std::string& input : {std::string("alone.d88"), disk_option(p.n) + "set.d88"}) {
                    const test::streams_result refused = ours(dir, w.program, head + input + tail + "refused.d88");
                    EXPECT_EQ(refused.status, 1);
                    EXPECT_EQ(refused.out + refused.err, input.substr(input.rfind(' ') + 1) + " could be x1 or fm7: name one with -f\n");
                    EXPECT_FALSE(test::exists(dir / "refused.d88"));
                }
                continue;
            }
            const test::streams_result alone = ours(dir, w.program, head + "alone.d88" + tail + "alone.out");
            ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
            std::vector<bytes> parts = images();
            parts[k] = test::read_file(dir / "alone.out");
            ASSERT_FALSE(test::same(parts[k], m.image)) << "nothing changed on the disk alone";
            const bytes expected = joined(parts);

            const test::streams_result copied = ours(dir, w.program, head + disk_option(p.n) + "set.d88" + tail + "set.out");
            EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
            EXPECT_EQ(copied.out + copied.err, "");
            EXPECT_TRUE(test::same(test::read_file(dir / "set.out"), expected));

            test::write_file(dir / "in.d88", set_bytes());
            const test::streams_result in_place = ours(dir, w.program, head + disk_option(p.n) + "in.d88" + tail + "in.d88");
            EXPECT_EQ(in_place.status, 0) << in_place.out << in_place.err;
            EXPECT_EQ(in_place.out + in_place.err, "");
            EXPECT_TRUE(test::same(test::read_file(dir / "in.d88"), expected));
        }
    EXPECT_TRUE(test::same(test::read_file(dir / "set.d88"), set_bytes()));
}

// imgcheck checks every disk of a set and names the disk of each problem after the first; the
// count covers them all, bytes past the last disk included; -d N checks disk N alone.
TEST(DiskSets, ImgcheckChecksEveryDisk)
{
    test::temp_dir dir;
    test::write_file(dir / "set.d88", set_bytes());
    const test::streams_result clean = ours(dir, "imgcheck", "set.d88");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "set.d88: clean\n");
    EXPECT_EQ(clean.err, "");

    // A bad status byte on a sector of disk 2, a control byte in a file name on disk 3, and
    // bytes after disk 4 that form no disk.
    std::vector<bytes> parts = images();
    parts[1][test::d88::header_bytes + 8] = 0x10;
    bytes qx10_raw = disks()[2].raw;
    qx10_raw.at(20480 + 3) = 0x01;  // past the two system tracks: the first entry's name
    parts[2] = test::frame_raw(qx10_shape, qx10_raw);
    const bytes trailer = test::pattern(100, 5);
    parts[3].insert(parts[3].end(), trailer.begin(), trailer.end());
    test::write_file(dir / "bad.d88", joined(parts));

    // What imgcheck says of each faulty disk alone, and in how many lines.
    std::vector<std::vector<std::string>> alone;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        test::write_file(dir / "alone.d88", parts[k]);
        const test::streams_result r = ours(dir, "imgcheck", "alone.d88");
        EXPECT_EQ(r.status, k == 0 ? 0 : 1) << r.out << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        lines.pop_back();
        alone.push_back(lines);
        EXPECT_EQ(lines.size(), k == 0 ? 0u : 1u) << r.out;
    }
    auto expected_lines = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> lines;
        std::size_t count = 0;
        for (std::size_t k = from; k < to; ++k)
            for (const std::string& l : alone[k]) {
                lines.push_back(k == 0 ? l : "disk " + std::to_string(k + 1) + ": " + l);
                ++count;
            }
        lines.push_back(count == 0 ? "bad.d88: clean"
                                   : "bad.d88: " + std::to_string(count) + " problem" + (count == 1 ? "" : "s"));
        return lines;
    };

    const test::streams_result all = ours(dir, "imgcheck", "bad.d88");
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(lines_of(all.out), expected_lines(0, 4));
    EXPECT_EQ(lines_of(all.out).back(), "bad.d88: 3 problems");
    for (std::size_t k = 0; k < parts.size(); ++k) {
        SCOPED_TRACE("-d " + std::to_string(k + 1));
        const test::streams_result one = ours(dir, "imgcheck", "-f " + disks()[k].format + " -d " + std::to_string(k + 1) + " bad.d88");
        EXPECT_EQ(one.status, k == 0 ? 0 : 1);
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(lines_of(one.out), expected_lines(k, k + 1));
    }
}

// Bytes after the last disk that form no disk (too few for a header, a size field below a
// header's length, one that runs past the end of the file) belong to the last disk: imgcheck
// reports them there, there is no disk after it, and a writer copies them through.
TEST(DiskSets, TrailingBytesBelongToTheLastDisk)
{
    bytes header_like(1000, 0);
    test::d88::put4(header_like, 28, 5000);
    bytes small_field(800, 0);
    test::d88::put4(small_field, 28, 300);
    const std::pair<const char*, bytes> trailers[] = {
        {"a few bytes", test::pattern(20, 7)},
        {"a header whose disk runs past the end", header_like},
        {"a header whose size field is too small", small_field},
    };
    test::temp_dir dir;
    const member& last = disks().back();
    for (const auto& [what, trailer] : trailers) {
        SCOPED_TRACE(what);
        bytes set = set_bytes(), alone = last.image;
        set.insert(set.end(), trailer.begin(), trailer.end());
        alone.insert(alone.end(), trailer.begin(), trailer.end());
        test::write_file(dir / "set.d88", set);
        test::write_file(dir / "alone.d88", alone);

        const test::streams_result from_alone = ours(dir, "imgcheck", "alone.d88");
        const std::vector<std::string> alone_lines = lines_of(from_alone.out);
        ASSERT_EQ(alone_lines.size(), 2u) << from_alone.out;
        const std::string past = "file: " + std::to_string(trailer.size()) + " bytes past the end of the image at offset " +
                                 std::to_string(last.image.size());
        EXPECT_EQ(alone_lines[0], past);
        const test::streams_result last_only = ours(dir, "imgcheck", "-d 4 set.d88");
        EXPECT_EQ(last_only.status, 1);
        EXPECT_EQ(lines_of(last_only.out), (std::vector<std::string>{"disk 4: " + past, "set.d88: 1 problem"}));
        const test::streams_result whole = ours(dir, "imgcheck", "set.d88");
        EXPECT_EQ(whole.status, 1);
        EXPECT_EQ(lines_of(whole.out), (std::vector<std::string>{"disk 4: " + past, "set.d88: 1 problem"}));

        const test::streams_result fifth = ours(dir, "imgdir", "-d 5 set.d88");
        EXPECT_EQ(fifth.status, 1);
        EXPECT_EQ(fifth.err, "no disk 5 in set.d88\n");

        const test::streams_result erased = ours(dir, "imgerase", "-f x1 -d 4 set.d88 gone.bin out.d88");
        ASSERT_EQ(erased.status, 0) << erased.err;
        const bytes out = test::read_file(dir / "out.d88");
        ASSERT_EQ(out.size(), set.size());
        EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), out.end() - static_cast<long>(trailer.size())));
    }
}

// A default disk is always its 348,848 bytes: a size field that says less does not put the next
// disk inside it, where a crafted header would be found (here, in a system sector's data) and
// writing either disk would change the other.
TEST(DiskSets, NoDiskLiesInsideTheOneBefore)
{
    const member& second = disks()[1];
    bytes first = test::fresh_image();
    const std::size_t inside = test::d88::header_bytes + test::d88::sector_header;  // track 0, sector 1
    test::d88::put4(first, 28, static_cast<std::uint32_t>(inside));
    test::d88::put4(first, inside + 28, static_cast<std::uint32_t>(first.size() + second.image.size() - inside));
    test::temp_dir dir;
    test::write_file(dir / "set.d88", joined({first, second.image}));
    test::write_file(dir / "one.d88", first);
    test::write_file(dir / "two.d88", second.image);
    test::write_file(dir / "new.com", test::pattern(3000, 9));

    const test::streams_result alone = ours(dir, "imgdir", "two.d88");
    ASSERT_EQ(alone.status, 0) << alone.err;
    const test::streams_result listed = ours(dir, "imgdir", "-d 2 set.d88");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, alone.out);

    // Each disk written changes as it does alone, the other keeps every byte.
    for (const int n : {1, 2}) {
        SCOPED_TRACE("disk " + std::to_string(n));
        const std::string own = n == 1 ? "one" : "two";
        ASSERT_EQ(ours(dir, "imgstow", own + ".d88 new.com " + own + ".out").status, 0);
        const test::streams_result stowed = ours(dir, "imgstow", "-d " + std::to_string(n) + " set.d88 new.com set.out");
        EXPECT_EQ(stowed.status, 0) << stowed.out;
        const bytes expected = n == 1 ? joined({test::read_file(dir / "one.out"), second.image})
                                      : joined({first, test::read_file(dir / "two.out")});
        EXPECT_TRUE(test::same(test::read_file(dir / "set.out"), expected));
    }
}

// A disk the set does not hold, and a -d value that is no disk number (which says that disks
// count from 1): the program's message on its stream and its status, and nothing written, in
// place or not. Without -d, imgraw -r takes no -d at all.
TEST(DiskSets, BadDiskNumbers)
{
    const std::string raw_usage = "usage: imgraw [-f format] [-d disk] image.d88 disk.img | imgraw -r [-f format] "
                                  "disk.img image.d88";
    const struct {
        const char* program;
        std::string args;  // D stands for the disk number
        bool on_stdout;
        int status;
    } runs[] = {
        {"imgdir", "-d D set.d88", false, 1},
        {"imgfetch", "-d D set.d88 '*' out", false, 1},
        {"imgerase", "-d D set.d88 gone.bin new.d88", false, 1},
        {"imgerase", "-o -d D set.d88 gone.bin set.d88", false, 1},
        {"imgcheck", "-d D set.d88", false, 2},
        {"imgraw", "-d D set.d88 new.img", false, 1},
        {"imgstow", "-d D set.d88 new.com new.d88", true, 1},
        {"imgstow", "-f x1 -dD set.d88 new.com set.d88", true, 1},
    };
    test::temp_dir dir;
    test::write_file(dir / "set.d88", set_bytes());
    test::write_file(dir / "new.com", test::pattern(100, 3));
    ASSERT_EQ(test::run(dir.path(), "mkdir out").status, 0);
    const std::string snapshot = "find . -printf '%p %y %s %m\\n' | sort; find . -type f -exec md5sum {} + | sort";
    const std::string before = test::run(dir.path(), snapshot).output;
    auto expect = [&](const std::string& program, const std::string& args, const std::string& message, bool on_stdout,
                      int status) {
        SCOPED_TRACE(program + " " + args);
        const test::streams_result got = ours(dir, program, args);
        EXPECT_EQ(got.status, status);
        EXPECT_EQ(on_stdout ? got.out : got.err, message + "\n");
        EXPECT_EQ(on_stdout ? got.err : got.out, "");
        EXPECT_EQ(test::run(dir.path(), snapshot).output, before);
    };
    for (const auto& r : runs)
        for (const std::string number : {"5", "99", "0", "x", "2x", "-1", "''"}) {
            std::string args = r.args;
            args.replace(args.find('D'), 1, number);
            const bool missing = number == "5" || number == "99";
            // The shell's '' is an empty value, which the message shows as ''; joined to -d it is
            // nothing, and -d takes the next word.
            const std::string value = number == "''" && r.args.find("-dD") != std::string::npos ? "set.d88" : number;
            const std::string message = missing ? "no disk " + number + " in set.d88" : "bad disk number " + value + ": disks count from 1";
            expect(r.program, args, message, r.on_stdout, r.status);
        }
    expect("imgraw", "-r -d 1 new.com new.d88", raw_usage, false, 1);
}
