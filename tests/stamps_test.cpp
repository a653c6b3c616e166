// CP/M 3 disks with time stamps, against cpmtools: a stamps entry (user byte 0x21) in every
// fourth place holds the stamps of the three entries before it. imgcheck reports a stamp whose
// hour or minute is no clock's where fsck.cpm does; imgstow gives each entry it writes a zero
// stamp (no date), imgerase leaves the stamps as cpmrm does, and imgnew writes the label that
// mkfs.cpm writes.
#include <gtest/gtest.h>

#include <sstream>

#include "d88_frame.h"
#include "support.h"

using test::bytes;

namespace {

// The definition, for our programs and for cpmtools alike; os 3 and, for imgnew, p2dos.
const std::string diskdefs = R"(diskdef s3
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os 3
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
diskdef sp2
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os p2dos
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
)";

const test::d88_shape shape{40, 2, {16, 256, false}, {16, 256, false}, 0};
constexpr long directory_raw = 4 * 16 * 256;  // the raw disk's directory: after 4 system tracks

// Raw offset of directory entry i, and the image offset where an image framed in order holds it.
long entry_raw(int i) { return directory_raw + 32L * i; }
long entry_image(int i)
{
    const long raw = entry_raw(i), track = raw / (16 * 256), sector = raw % (16 * 256) / 256;
    return 688 + track * 16 * (16 + 256) + sector * (16 + 256) + 16 + raw % 256;
}
// Raw offset of the stamp slot of entry i (not itself a stamps entry).
long slot_raw(int i) { return entry_raw(i | 3) + 1 + (i & 3) * 10; }

struct workspace {
    test::temp_dir dir;
    workspace() { test::write_file(dir / "diskdefs", bytes(diskdefs.begin(), diskdefs.end())); }

    test::run_result sh(const std::string& command) const { return test::run(dir.path(), command + " 2>&1"); }
    test::streams_result ours(const std::string& program, const std::string& args) const
    {
        return test::run_apart(dir.path(), test::program(program) + " " + args);
    }
    bytes read(const std::string& name) const { return test::read_file(dir / name); }
    void write(const std::string& name, const bytes& data) const { test::write_file(dir / name, data); }
};

// A raw disk of 0xE5 bytes given a file system with time stamps by mkfs.cpm -t, then a.txt
// (100 bytes, entry 1) and b.dat (40,000 bytes, entries 2 and 4, about the stamps in entry 3)
// copied on by cpmcp, which stamps them.
bytes stamped_disk(const workspace& ws)
{
    ws.write("disk.img", bytes(static_cast<std::size_t>(shape.raw_bytes()), 0xE5));
    ws.write("a.txt", test::pattern(100, 1));
    ws.write("b.dat", test::pattern(40000, 2));
    const test::run_result made =
        ws.sh("mkfs.cpm -t -f s3 disk.img && cpmcp -f s3 disk.img a.txt 0:a.txt && cpmcp -f s3 disk.img b.dat 0:b.dat");
    EXPECT_EQ(made.status, 0) << made.output;
    return ws.read("disk.img");
}

// fsck.cpm -n on a raw disk: what it prints.
std::string fsck(const workspace& ws, const bytes& raw)
{
    ws.write("check.img", raw);
    return ws.sh("fsck.cpm -n -f s3 check.img").output;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string at(int i) { return "entry " + std::to_string(i) + " (offset " + std::to_string(entry_image(i)) + "): "; }

}  // namespace

// A stamp of an impossible time gets its line, and fsck.cpm reports it too; a disk of sound
// stamps (the label's and the files' times, the free entries' 0xE5 slots) is clean to both.
TEST(Stamps, ImgcheckReportsImpossibleTimesAsFsckDoes)
{
    const workspace ws;
    const bytes raw = stamped_disk(ws);
    ASSERT_EQ(raw[entry_raw(3)], 0x21);
    ASSERT_EQ(raw[entry_raw(4) + 1], 'B');

    struct row {
        const char* fault;
        std::vector<std::pair<long, std::vector<unsigned char>>> patches;  // raw offset, bytes
        std::vector<std::string> lines;
    } rows[] = {
        {"sound", {}, {}},
        {"creation hour 24", {{slot_raw(1) + 2, {0x24}}}, {at(3) + "time stamp of entry 1: creation hour 0x24, not 00-23 in BCD"}},
        {"modification minute 0x5A", {{slot_raw(4) + 4 + 3, {0x5A}}},
         {at(7) + "time stamp of entry 4: modification minute 0x5A, not 00-59 in BCD"}},
        {"a slot of 0xE5 bytes",
         {{slot_raw(2), std::vector<unsigned char>(8, 0xE5)}},
         {at(3) + "time stamp of entry 2: creation hour 0xE5, not 00-23 in BCD",
          at(3) + "time stamp of entry 2: creation minute 0xE5, not 00-59 in BCD",
          at(3) + "time stamp of entry 2: modification hour 0xE5, not 00-23 in BCD",
          at(3) + "time stamp of entry 2: modification minute 0xE5, not 00-59 in BCD"}},
        {"the label's own stamp", {{entry_raw(0) + 24 + 2, {0xA0}}}, {at(0) + "label's creation hour 0xA0, not 00-23 in BCD"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        bytes changed = raw;
        for (const auto& [offset, data] : r.patches) std::copy(data.begin(), data.end(), changed.begin() + offset);
        ws.write("disk.d88", test::frame_raw(shape, changed, test::placement::in_order));
        const test::streams_result c = ws.ours("imgcheck", "-f s3 disk.d88");
        std::vector<std::string> expected = r.lines;
        const std::size_t n = r.lines.size();
        expected.push_back(n == 0 ? "disk.d88: clean" : "disk.d88: " + std::to_string(n) + (n == 1 ? " problem" : " problems"));
        EXPECT_EQ(lines_of(c.out), expected);
        EXPECT_EQ(c.status, n == 0 ? 0 : 1);
        const std::string peer = fsck(ws, changed);
        EXPECT_EQ(peer.find("Error") != std::string::npos, n > 0) << peer;
    }
}

// imgstow gives each entry it writes a zero stamp, also one whose stamps entry is further on;
// the stamps' other bytes stay. fsck.cpm and imgcheck find the disk clean, and cpmtools reads
// the files back.
TEST(Stamps, ImgstowWritesNoDate)
{
    const workspace ws;
    const bytes raw = stamped_disk(ws);
    ws.write("in.d88", test::frame_raw(shape, raw));
    ws.write("c.txt", test::pattern(300, 3));
    ws.write("d.dat", test::pattern(50000, 4));  // entries 6 and 8, about the stamps in entry 7
    const test::streams_result stored = ws.ours("imgstow", "-f s3 in.d88 c.txt d.dat out.d88");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    const bytes out = test::raw_view(ws.read("out.d88"));
    ASSERT_EQ(out.size(), raw.size());
    ASSERT_EQ(out[entry_raw(5) + 1], 'C');
    ASSERT_EQ(out[entry_raw(8) + 1], 'D');
    // The new entries and their zero stamps; every other byte of the directory as it was.
    bytes expected = raw;
    for (int i : {5, 6, 8}) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(bytes(out.begin() + slot_raw(i), out.begin() + slot_raw(i) + 8), bytes(8, 0));
        std::copy_n(out.begin() + entry_raw(i), 32, expected.begin() + entry_raw(i));
        std::fill_n(expected.begin() + slot_raw(i), 8, 0);
    }
    EXPECT_TRUE(test::same(bytes(out.begin() + directory_raw, out.begin() + directory_raw + 64 * 32),
                           bytes(expected.begin() + directory_raw, expected.begin() + directory_raw + 64 * 32)));
    const std::string peer = fsck(ws, out);
    EXPECT_EQ(peer.find("Error"), std::string::npos) << peer;
    const test::streams_result c = ws.ours("imgcheck", "-f s3 out.d88");
    EXPECT_EQ(c.out, "out.d88: clean\n");
    ws.write("check.img", out);
    // imgstow stores whole records: the files come back padded.
    const test::run_result back =
        ws.sh("mkdir back && cpmcp -f s3 check.img 0:c.txt 0:d.dat back && cmp -n 300 c.txt back/c.txt && cmp -n 50000 d.dat back/d.dat");
    EXPECT_EQ(back.status, 0) << back.output;
}

// imgerase leaves every stamp as it was, as cpmrm does: byte for byte the same raw disk.
TEST(Stamps, ImgeraseLeavesStampsAsCpmrm)
{
    const workspace ws;
    const bytes raw = stamped_disk(ws);
    ws.write("in.d88", test::frame_raw(shape, raw));
    const test::streams_result erased = ws.ours("imgerase", "-f s3 in.d88 a.txt b.dat out.d88");
    ASSERT_EQ(erased.status, 0) << erased.err;
    const test::run_result removed = ws.sh("cpmrm -f s3 disk.img 0:a.txt 0:b.dat");
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_TRUE(test::same(test::raw_view(ws.read("out.d88")), ws.read("disk.img")));
}

// imgnew writes what mkfs.cpm writes: on os 3 the label entry, whose own stamps it leaves zero
// where mkfs.cpm leaves 0xE5 bytes (which fsck.cpm reports as bad hours and minutes); on p2dos
// nothing more. fsck.cpm and imgcheck find the new disk clean.
TEST(Stamps, ImgnewWritesTheLabelOfMkfs)
{
    for (const char* name : {"s3", "sp2"}) {
        SCOPED_TRACE(name);
        const workspace ws;
        const test::streams_result made = ws.ours("imgnew", std::string("-f ") + name + " new.d88");
        ASSERT_EQ(made.status, 0) << made.err;
        const bytes ours = test::raw_view(ws.read("new.d88"));
        ws.write("mkfs.img", bytes(static_cast<std::size_t>(shape.raw_bytes()), 0xE5));
        ASSERT_EQ(ws.sh(std::string("mkfs.cpm -f ") + name + " mkfs.img").status, 0);
        bytes theirs = ws.read("mkfs.img");
        const bool labelled = std::string(name) == "s3";
        if (labelled) {
            EXPECT_EQ(std::string(theirs.begin() + entry_raw(0), theirs.begin() + entry_raw(0) + 12), " UNLABELED  ");
            EXPECT_EQ(bytes(theirs.begin() + entry_raw(0) + 24, theirs.begin() + entry_raw(0) + 32), bytes(8, 0xE5));
            std::fill_n(theirs.begin() + entry_raw(0) + 24, 8, 0);
        }
        EXPECT_TRUE(test::same(ours, theirs));
        ws.write("new.img", ours);
        const test::run_result peer = ws.sh(std::string("fsck.cpm -n -f ") + name + " new.img");
        EXPECT_EQ(peer.output.find("Error"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find(labelled ? "1/64 files" : "0/64 files"), std::string::npos) << peer.output;
        const test::streams_result c = ws.ours("imgcheck", std::string("-f ") + name + " new.d88");
        EXPECT_EQ(c.out, "new.d88: clean\n");
    }
}
