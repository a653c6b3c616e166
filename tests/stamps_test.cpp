// CP/M 3 and P2DOS disks with time stamps, against cpmtools: a stamps entry (user byte 0x21) in
// every fourth place holds the stamps of the three entries before it. imgcheck reports a stamp
// whose hour or minute is no clock's where fsck.cpm does, and stamps entries and labels that do
// not fit; imgstow stamps each entry it writes with the host file's time, imgdir -l and -c show
// the dates cpmls shows, imgfetch -p sets the times cpmcp -p sets, imgerase leaves the stamps as
// cpmrm does, and imgnew writes the directory that mkfs.cpm writes, with -t and -L too.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string_view>

#include "d88_frame.h"
#include "stamps.h"
#include "support.h"

using test::bytes;

namespace {

// The definition, for our programs and for cpmtools alike; os 3 and, for imgnew, p2dos; a p2dos
// directory of 66 entries, whose last four reach past it.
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
diskdef sp66
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 66
  boottrk 4
  os p2dos
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
diskdef s22
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os 2.2
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
diskdef sz
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os zsys
  d88:cylinders 40
  d88:heads 2
  d88:sectors 16
end
diskdef t3
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
  os 3
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
diskdef tp2
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
  os p2dos
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
diskdef t22
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
  os 2.2
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
)";
// The raw disks' lengths: 256-byte sectors, 16 a track, 80 tracks; 128-byte sectors, 26, 77.
constexpr std::size_t raw_s = 80 * 16 * 256, raw_t = 77 * 26 * 128;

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

// imgstow stamps each entry it writes with the host file's modification time, to the minute,
// as its creation and update time, also an entry whose stamps entry is further on; the stamps'
// other bytes stay. fsck.cpm and imgcheck find the disk clean, and cpmtools reads the files back.
TEST(Stamps, ImgstowStampsTheHostTime)
{
    const workspace ws;
    const bytes raw = stamped_disk(ws);
    ws.write("in.d88", test::frame_raw(shape, raw));
    ws.write("c.txt", test::pattern(300, 3));
    ws.write("d.dat", test::pattern(50000, 4));  // entries 6 and 8, about the stamps in entry 7
    ASSERT_EQ(ws.sh("TZ=UTC touch -d '1999-12-31 23:59:30' c.txt d.dat").status, 0);
    // Day 8035 (1978-01-01 is day 1), 23:59 in BCD.
    const bytes stamp = {0x63, 0x1F, 0x23, 0x59, 0x63, 0x1F, 0x23, 0x59};
    const test::streams_result stored = ws.ours("imgstow", "-f s3 in.d88 c.txt d.dat out.d88");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    const bytes out = test::raw_view(ws.read("out.d88"));
    ASSERT_EQ(out.size(), raw.size());
    ASSERT_EQ(out[entry_raw(5) + 1], 'C');
    ASSERT_EQ(out[entry_raw(8) + 1], 'D');
    // The new entries and their stamps; every other byte of the directory as it was.
    bytes expected = raw;
    for (int i : {5, 6, 8}) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(bytes(out.begin() + slot_raw(i), out.begin() + slot_raw(i) + 8), stamp);
        std::copy_n(out.begin() + entry_raw(i), 32, expected.begin() + entry_raw(i));
        std::copy(stamp.begin(), stamp.end(), expected.begin() + slot_raw(i));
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

namespace {

// The zone the dated runs are made in, ours and cpmtools' alike: a stamp is local time, and a
// zone that is not UTC tells a program that stamps UTC apart.
const std::string zone = "TZ=Asia/Tokyo ";

// The dates in a line of text, in order, as "YYYY-MM-DD HH:MM": ours as they are, cpmls -D's
// "DD-Mon-YYYY HH:MM" turned round.
std::vector<std::string> dates_in(const std::string& line)
{
    static const std::map<std::string, std::string> months = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    // Whether `text` at `at` has the form, '9' a digit, 'A' a letter, any other byte itself.
    auto fits = [&](std::size_t at, std::string_view form) {
        if (at + form.size() > line.size()) return false;
        for (std::size_t i = 0; i < form.size(); ++i) {
            const char c = line[at + i];
            if (form[i] == '9' ? !(c >= '0' && c <= '9') : form[i] == 'A' ? !std::isalpha(static_cast<unsigned char>(c)) : c != form[i])
                return false;
        }
        return true;
    };
    std::vector<std::string> found;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (fits(at, "9999-99-99 99:99")) {
            found.push_back(line.substr(at, 16));
            at += 15;
        } else if (fits(at, "99-AAA-9999 99:99") && months.count(line.substr(at + 3, 3))) {
            found.push_back(line.substr(at + 7, 4) + "-" + months.at(line.substr(at + 3, 3)) + "-" + line.substr(at, 2) + " " +
                            line.substr(at + 12, 5));
            at += 16;
        }
    }
    return found;
}

// The line of a listing that names `name` (ours " 0:F1.TXT", cpmls -D's "F1      .TXT").
std::string line_naming(const std::string& listing, const std::string& name)
{
    for (const std::string& line : lines_of(listing))
        if (line.find(name) != std::string::npos) return line;
    return "(no line for " + name + ")";
}

// Host files and the times they are given, 1978 to 2077; f5 takes several entries.
struct host_file {
    const char* name;       // host name
    const char* cpm;        // as cpmls -D names it
    const char* date;       // its modification time, in the zone
    std::size_t size;
};
const host_file host_files[] = {
    {"f1.txt", "F1      .TXT", "1978-01-01 00:00", 100},
    {"f2.txt", "F2      .TXT", "1999-12-31 23:59", 3000},
    {"f3.txt", "F3      .TXT", "2000-02-29 12:34", 10},
    {"f4.txt", "F4      .TXT", "2038-01-19 03:14", 129},
    {"f5.dat", "F5      .DAT", "2077-12-31 23:59", 40000},
};

// A disk of format `name` made by mkfs.cpm -t and framed by imgraw -r where `stamped`, else
// by imgnew, as in.d88, with the host files stored on it by imgstow as out.d88, and its raw view out.img.
void stamped_store(const workspace& ws, const std::string& name, std::size_t raw_bytes, bool stamped)
{
    if (stamped) {
        ws.write("disk.img", bytes(raw_bytes, 0xE5));
        ASSERT_EQ(ws.sh("mkfs.cpm -t -f " + name + " disk.img").status, 0);
        ASSERT_EQ(ws.ours("imgraw", "-r -f " + name + " disk.img in.d88").status, 0);
    } else {
        // imgnew, not mkfs.cpm, whose os 3 label has stamps of 0xE5 bytes that both checkers report.
        ASSERT_EQ(ws.ours("imgnew", "-f " + name + " in.d88").status, 0);
    }
    std::string files;
    for (const host_file& h : host_files) {
        ws.write(h.name, test::pattern(h.size, static_cast<unsigned>(h.size)));
        // The seconds are dropped: the stamp holds the minute.
        ASSERT_EQ(ws.sh(zone + "touch -d '" + h.date + ":42' " + h.name).status, 0);
        files += std::string(h.name) + " ";
    }
    const test::streams_result stored =
        test::run_apart(ws.dir.path(), zone + test::program("imgstow") + " -f " + name + " in.d88 " + files + "out.d88");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    ASSERT_EQ(ws.ours("imgraw", "-f " + name + " out.d88 out.img").status, 0);
}

}  // namespace

// After imgstow, imgdir -l and -c show each file's update and creation time, the host file's to
// the minute, where the disk keeps stamps (os 3 and p2dos made with -t), and cpmls reads the same
// instants; where it keeps none (os 2.2, os 3 without -t) the fields are blank for both.
// imgfetch -p and cpmcp -p give the fetched files the same times. fsck.cpm and imgcheck find
// every result clean.
TEST(Stamps, DatesAgreeWithCpmtoolsOnEveryKindOfDisk)
{
    struct row {
        const char* format;
        std::size_t raw_bytes;
        bool stamped;
    } rows[] = {
        {"s3", raw_s, true}, {"s3", raw_s, false}, {"sp2", raw_s, true}, {"s22", raw_s, false},
        {"t3", raw_t, true}, {"t3", raw_t, false}, {"tp2", raw_t, true}, {"t22", raw_t, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + (r.stamped ? " with stamps" : " without"));
        const workspace ws;
        stamped_store(ws, r.format, r.raw_bytes, r.stamped);
        if (testing::Test::HasFatalFailure()) return;
        const std::string f = std::string("-f ") + r.format + " ";
        const test::streams_result updated = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -l " + f + "out.d88");
        const test::streams_result created = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -c " + f + "out.d88");
        ASSERT_EQ(updated.status, 0) << updated.err;
        ASSERT_EQ(created.status, 0) << created.err;
        const std::string peer = ws.sh(zone + "cpmls -D " + f + "out.img").output;
        for (const host_file& h : host_files) {
            SCOPED_TRACE(h.name);
            const std::string cpm = std::string(h.cpm).substr(0, 2) + std::string(h.cpm).substr(8);
            const std::vector<std::string> expected = r.stamped ? std::vector<std::string>{h.date} : std::vector<std::string>{};
            EXPECT_EQ(dates_in(line_naming(updated.out, " 0:" + cpm)), expected) << updated.out;
            EXPECT_EQ(dates_in(line_naming(created.out, " 0:" + cpm)), expected) << created.out;
            // cpmls -D: the update time, then the creation time.
            std::vector<std::string> both = expected;
            both.insert(both.end(), expected.begin(), expected.end());
            EXPECT_EQ(dates_in(line_naming(peer, h.cpm)), both) << peer;
        }
        const std::string check = ws.sh("fsck.cpm -n " + f + "out.img").output;
        EXPECT_EQ(check.find("Error"), std::string::npos) << check;
        EXPECT_EQ(check.find("Warning"), std::string::npos) << check;
        EXPECT_EQ(ws.ours("imgcheck", f + "out.d88").out, "out.d88: clean\n");
        if (!r.stamped) continue;
        // The fetched files' modification times, ours and cpmcp's.
        const test::run_result fetched = ws.sh("mkdir ours theirs && " + zone + test::program("imgfetch") + " -p " + f +
                                               "out.d88 '*' ours && " + zone + "cpmcp -p " + f + "out.img '0:*' theirs");
        ASSERT_EQ(fetched.status, 0) << fetched.output;
        const test::run_result times = ws.sh("cd ours && stat -c '%n %Y' * && cd ../theirs && stat -c '%n %Y' *");
        const std::vector<std::string> lines = lines_of(times.output);
        ASSERT_EQ(lines.size(), 2 * std::size(host_files)) << times.output;
        for (std::size_t i = 0; i < std::size(host_files); ++i) EXPECT_EQ(lines[i], lines[i + std::size(host_files)]);
        const test::run_result host = ws.sh(zone + "date -d '" + std::string(host_files[0].date) + "' +%s");
        EXPECT_EQ(lines[0], "f1.txt " + host.output.substr(0, host.output.size() - 1));
    }
}

// A p2dos directory of 66 entries: the stamps of entries 64 and 65 lie in entry 67, past the
// directory's last entry but in its blocks, where mkfs.cpm -t puts a stamps entry. cpmcp stamps
// files there and imgdir -l shows their dates as cpmls -D does; imgstow stamps them too.
TEST(Stamps, TheLastFourOfADirectoryOfNoMultipleOfFour)
{
    const workspace ws;
    ws.write("disk.img", bytes(raw_s, 0xE5));
    std::string first, last = "f49.txt f50.txt";
    for (int i = 1; i <= 50; ++i) {
        std::string name = std::to_string(i) + ".txt";
        name.insert(name.begin(), 'f');
        ws.write(name, test::pattern(10, static_cast<unsigned>(i)));
        if (i < 49) first += name + " ";
    }
    ASSERT_EQ(ws.sh(zone + "touch -d '2001-02-03 04:05' f49.txt f50.txt").status, 0);
    const test::run_result made = ws.sh("mkfs.cpm -t -f sp66 disk.img && cpmcp -f sp66 disk.img " + first + "0:");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(ws.ours("imgraw", "-r -f sp66 disk.img in.d88").status, 0);
    ASSERT_EQ(ws.sh("cp disk.img theirs.img && cpmcp -f sp66 theirs.img " + last + " 0:").status, 0);
    const bytes theirs = ws.read("theirs.img");
    ASSERT_EQ(theirs[entry_raw(67)], 0x21);
    ASSERT_EQ(std::string(theirs.begin() + entry_raw(64) + 1, theirs.begin() + entry_raw(64) + 4), "F49");
    ASSERT_EQ(std::string(theirs.begin() + entry_raw(65) + 1, theirs.begin() + entry_raw(65) + 4), "F50");
    ASSERT_NE(bytes(theirs.begin() + slot_raw(64), theirs.begin() + slot_raw(64) + 8), bytes(8, 0xE5));

    // cpmcp's stamps, as imgdir -l reads them.
    ASSERT_EQ(ws.ours("imgraw", "-r -f sp66 theirs.img theirs.d88").status, 0);
    const std::string listed = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -l -f sp66 theirs.d88").out;
    const std::string peer = ws.sh(zone + "cpmls -D -f sp66 theirs.img").output;
    for (const char* name : {"F1", "F48", "F49", "F50"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> ours = dates_in(line_naming(listed, std::string(" 0:") + name + ".TXT"));
        ASSERT_EQ(ours.size(), 1u) << listed;
        EXPECT_EQ(dates_in(line_naming(peer, (name + std::string(6, ' ')).substr(0, 8) + ".TXT")), std::vector<std::string>(2, ours[0])) << peer;
    }
    // imgstow's, as cpmls -D reads them; fsck.cpm and imgcheck find the disk clean.
    const test::streams_result stored =
        test::run_apart(ws.dir.path(), zone + test::program("imgstow") + " -f sp66 in.d88 " + last + " out.d88");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    ASSERT_EQ(ws.ours("imgraw", "-f sp66 out.d88 out.img").status, 0);
    const std::string ours_peer = ws.sh(zone + "cpmls -D -f sp66 out.img").output;
    const std::string ours_listed = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -l -f sp66 out.d88").out;
    for (const char* name : {"F49", "F50"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dates_in(line_naming(ours_peer, std::string(name) + "     .TXT")), std::vector<std::string>(2, "2001-02-03 04:05")) << ours_peer;
        EXPECT_EQ(dates_in(line_naming(ours_listed, std::string(" 0:") + name + ".TXT")), std::vector<std::string>{"2001-02-03 04:05"});
    }
    const std::string check = ws.sh("fsck.cpm -n -f sp66 out.img").output;
    EXPECT_EQ(check.find("Error"), std::string::npos) << check;
    EXPECT_EQ(ws.ours("imgcheck", "-f sp66 out.d88").out, "out.d88: clean\n");
}

// On os 3 the label's mode says what a file's first stamp is: imgdir -c shows a creation time
// only where the mode turns on creation stamps (0x10), as cpmls -l -c does, and imgdir -l the
// update time under every mode, as cpmls -l does. Without a label the first stamp is a creation
// time.
TEST(Stamps, CreationTimesFollowTheLabelsMode)
{
    const workspace ws;
    bytes raw = stamped_disk(ws);
    ASSERT_EQ(raw[entry_raw(0)], 0x20);
    ASSERT_EQ(raw[entry_raw(1) + 1], 'A');
    // 2000-06-21 12:34 created, 2000-07-07 13:45 updated.
    const bytes slot = {0x10, 0x20, 0x12, 0x34, 0x20, 0x20, 0x13, 0x45};
    std::copy(slot.begin(), slot.end(), raw.begin() + slot_raw(1));
    const struct {
        int mode;  // the label's, -1 for no label
        bool created;
    } rows[] = {{0x01, false}, {0x11, true}, {0x21, false}, {0x31, true}, {0x41, false}, {0x51, true}, {0x61, false}, {-1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        bytes changed = raw;
        if (row.mode < 0)
            std::fill_n(changed.begin() + entry_raw(0), 32, 0xE5);
        else
            changed[entry_raw(0) + 12] = static_cast<unsigned char>(row.mode);
        ws.write("mode.img", changed);
        ws.write("mode.d88", test::frame_raw(shape, changed));
        const test::streams_result ours_c = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -c -f s3 mode.d88 a.txt");
        const test::streams_result ours_l = test::run_apart(ws.dir.path(), zone + test::program("imgdir") + " -l -f s3 mode.d88 a.txt");
        EXPECT_EQ(dates_in(line_naming(ours_c.out, "A.TXT")), row.created ? std::vector<std::string>{"2000-06-21 12:34"} : std::vector<std::string>{});
        EXPECT_EQ(dates_in(line_naming(ours_l.out, "A.TXT")), std::vector<std::string>{"2000-07-07 13:45"});
        // cpmls -l gives "Mon DD YYYY" for dates so old, and "Jan 01 1970" for none.
        const std::string theirs_c = ws.sh(zone + "cpmls -l -c -f s3 mode.img a.txt").output;
        const std::string theirs_l = ws.sh(zone + "cpmls -l -f s3 mode.img a.txt").output;
        EXPECT_NE(theirs_c.find(row.created ? "Jun 21 2000" : "Jan 01 1970"), std::string::npos) << theirs_c;
        EXPECT_NE(theirs_l.find("Jul 07 2000"), std::string::npos) << theirs_l;
    }
}

// imgfetch -p in a zone with summer time (Berlin: on 2023-10-29 the clock goes from 03:00 back
// to 02:00, on 2023-03-26 from 02:00 on to 03:00). A stamp in the repeated hour is its second
// instant, standard time, as cpmcp -p takes it; one in the skipped hour is read as standard time,
// as cpmcp -p reads it; a summer day's stamp is its summer time, where cpmcp -p takes every stamp
// as standard time, an hour late.
TEST(Stamps, FetchedTimesInTheHoursSummerTimeEnds)
{
    const std::string berlin = "TZ=Europe/Berlin ";
    const struct {
        const char* name;
        int entry;
        bytes stamp;         // days, hour and minute in BCD
        long long expected;  // seconds since 1970, UTC
        bool as_cpmcp;
    } rows[] = {
        // Summer time first: a conversion that follows one in summer time must not take the
        // repeated hour's first instant for it.
        {"g1.txt", 0, {0xEA, 0x40, 0x12, 0x00}, 1688205600, false},  // 2023-07-01 12:00 is 10:00 UTC
        {"g2.txt", 1, {0x62, 0x41, 0x02, 0x00}, 1698541200, true},   // 2023-10-29 02:00, 01:00 UTC
        {"g3.txt", 2, {0x62, 0x41, 0x02, 0x30}, 1698543000, true},   // 02:30, 01:30 UTC
        {"g4.txt", 4, {0x62, 0x41, 0x02, 0x59}, 1698544740, true},   // 02:59, 01:59 UTC
        {"g5.txt", 5, {0x89, 0x40, 0x02, 0x30}, 1679794200, true},   // 2023-03-26 02:30, 01:30 UTC
    };
    const workspace ws;
    ws.write("disk.img", bytes(raw_s, 0xE5));
    std::string names;
    for (const auto& row : rows) {
        ws.write(row.name, test::pattern(10, 1));
        names += std::string(row.name) + " ";
    }
    ASSERT_EQ(ws.sh("mkfs.cpm -t -f sp2 disk.img && cpmcp -f sp2 disk.img " + names + "0:").status, 0);
    bytes raw = ws.read("disk.img");
    for (const auto& row : rows) {
        ASSERT_EQ(raw[entry_raw(row.entry) + 2], row.name[1]) << row.name;
        for (const int half : {0, 4}) std::copy(row.stamp.begin(), row.stamp.end(), raw.begin() + slot_raw(row.entry) + half);
    }
    ws.write("disk.img", raw);
    ASSERT_EQ(ws.ours("imgraw", "-r -f sp2 disk.img disk.d88").status, 0);
    const test::run_result fetched = ws.sh("mkdir ours theirs && " + berlin + test::program("imgfetch") +
                                           " -p -f sp2 disk.d88 '*' ours && " + berlin + "cpmcp -p -f sp2 disk.img '0:*' theirs");
    ASSERT_EQ(fetched.status, 0) << fetched.output;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ours = ws.sh(std::string("stat -c %Y ours/") + row.name).output;
        const std::string theirs = ws.sh(std::string("stat -c %Y theirs/") + row.name).output;
        EXPECT_EQ(ours, std::to_string(row.expected) + "\n");
        EXPECT_EQ(ours == theirs, row.as_cpmcp) << theirs;
    }
}

// A file whose stamp slot is damaged (0xE5 bytes, no clock's hour) is still listed, with blank
// dates, and fetched with -p, its time left as the system sets it; imgcheck reports the slot.
TEST(Stamps, ADamagedStampSlotStillListsAndFetches)
{
    const workspace ws;
    stamped_store(ws, "s3", raw_s, true);
    if (testing::Test::HasFatalFailure()) return;
    bytes raw = ws.read("out.img");
    const int f1 = 1;  // after the label
    ASSERT_EQ(raw[entry_raw(f1) + 1], 'F');
    std::fill_n(raw.begin() + slot_raw(f1), 8, 0xE5);
    ws.write("damaged.d88", test::frame_raw(shape, raw));
    const test::streams_result listed = ws.ours("imgdir", "-l -f s3 damaged.d88");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(line_naming(listed.out, "F1.TXT"), " 0:F1.TXT            128    2K");
    EXPECT_EQ(dates_in(line_naming(listed.out, "F2.TXT")), std::vector<std::string>{"1999-12-31 23:59"});
    ASSERT_EQ(ws.sh("mkdir back").status, 0);
    const test::streams_result fetched = ws.ours("imgfetch", "-p -f s3 damaged.d88 f1.txt f2.txt back");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    // f1.txt made now, f2.txt dated 1999.
    const test::run_result times = ws.sh("cd back && find . -type f -newermt '2000-01-01'");
    EXPECT_EQ(times.output, "./f1.txt\n");
    EXPECT_NE(ws.ours("imgcheck", "-f s3 damaged.d88").out.find("time stamp of entry 1: creation hour 0xE5"), std::string::npos);
}

// imgnew -t makes the raw disk mkfs.cpm -t makes, with -L the label mkfs.cpm -L writes (on os 3
// the label turns on creation stamps and is stamped with the time it is made), on both shapes;
// fsck.cpm and imgcheck find it clean and imgdir -l shows the label.
TEST(Stamps, ImgnewTimeStampsAndLabelAsMkfs)
{
    struct row {
        const char* format;
        std::size_t raw_bytes;
        const char* options;
    } rows[] = {{"s3", raw_s, "-t -L MyDisk"}, {"s3", raw_s, "-t"}, {"s3", raw_s, "-L label.1"}, {"sp2", raw_s, "-t"},
                {"t3", raw_t, "-t -L ABCDEFGHIJK"}, {"tp2", raw_t, "-t"}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + r.options);
        const workspace ws;
        const std::string f = std::string("-f ") + r.format + " " + r.options + " ";
        ASSERT_EQ(ws.ours("imgnew", f + "new.d88").status, 0);
        ws.write("mkfs.img", bytes(r.raw_bytes, 0xE5));
        ASSERT_EQ(ws.sh(zone + "mkfs.cpm " + f + "mkfs.img").status, 0);
        const bytes ours = test::raw_view(ws.read("new.d88"));
        bytes theirs = ws.read("mkfs.img");
        const long dir = r.raw_bytes == raw_s ? directory_raw : 2 * 26 * 128;
        const bool os3 = r.format[1] == '3';
        if (os3) {
            // mkfs.cpm leaves the label's stamps 0xE5 without -t (imgnew: zero, no date); with it,
            // both runs stamp it with the time it is made, which may be a minute apart.
            const bool dated = std::string(r.options).find("-t") != std::string::npos;
            ASSERT_EQ(ours.size(), theirs.size());
            for (int k = 24; k < 32; k += 4) {
                if (!dated) {
                    EXPECT_EQ(bytes(ours.begin() + dir + k, ours.begin() + dir + k + 4), bytes(4, 0));
                }
                std::copy_n(ours.begin() + dir + k, 4, theirs.begin() + dir + k);
            }
        }
        EXPECT_TRUE(test::same(ours, theirs));
        ws.write("new.img", ours);
        const test::run_result peer = ws.sh(std::string("fsck.cpm -n -f ") + r.format + " new.img");
        EXPECT_EQ(peer.output.find("Error"), std::string::npos) << peer.output;
        EXPECT_EQ(ws.ours("imgcheck", std::string("-f ") + r.format + " new.d88").out, "new.d88: clean\n");
        if (os3) {
            const std::string label = lines_of(ws.ours("imgdir", std::string("-l -f ") + r.format + " new.d88").out).at(0);
            EXPECT_EQ(label.substr(0, 6), "label ");
        }
    }
}

// Refusals: stamps where the format's system keeps none, a label where it has none, a label
// too long or of a byte no name holds. Nothing is written.
TEST(Stamps, ImgnewRefusesWhatTheFormatCannotHold)
{
    const workspace ws;
    const struct {
        const char* args;
        const char* message;
    } rows[] = {
        {"-t -f s22", "no time stamps on format s22"},
        {"-t -f sz", "no time stamps on format sz"},
        {"-t", "no time stamps on format d88cpm"},
        {"-L X -f sp2", "no label on format sp2"},
        {"-L ABCDEFGHIJKL -f s3", "label longer than 11 bytes"},
        {"-L 'a\tb' -f s3", "bad label a\tb"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        const test::streams_result made = ws.ours("imgnew", std::string(r.args) + " new.d88");
        EXPECT_EQ(made.status, 1);
        EXPECT_EQ(made.err, std::string(r.message) + "\n");
        EXPECT_FALSE(test::exists(ws.dir / "new.d88"));
    }
}

// imgcheck reports a stamps entry out of its place, a label whose mode turns on both creation and
// access stamps (as fsck.cpm does), and a label that turns on stamps where the fourth entries
// hold none (of a directory from another system, or from which they were lost).
TEST(Stamps, ImgcheckReportsStampsThatDoNotFit)
{
    const workspace ws;
    const bytes raw = stamped_disk(ws);
    struct row {
        const char* fault;
        std::vector<std::pair<long, std::vector<unsigned char>>> patches;  // raw offset, bytes
        std::vector<std::string> lines;
        bool fsck_error;
    } rows[] = {
        {"stamps entry at entry 5", {{entry_raw(5), {0x21}}}, {at(5) + "time stamps entry out of place, not the fourth of its four entries"}, true},
        {"creation and access", {{entry_raw(0) + 12, {0x51}}}, {at(0) + "label's mode 0x51 turns on both creation and access stamps"}, true},
        {"no stamps entry at entry 7", {{entry_raw(7), {0xE5}}},
         {at(0) + "label's mode 0x11 turns on time stamps, but 1 fourth entry holds no stamps (entry 7)"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        bytes changed = raw;
        for (const auto& [offset, data] : r.patches) std::copy(data.begin(), data.end(), changed.begin() + offset);
        ws.write("disk.d88", test::frame_raw(shape, changed, test::placement::in_order));
        const test::streams_result c = ws.ours("imgcheck", "-f s3 disk.d88");
        std::vector<std::string> expected = r.lines;
        expected.push_back("disk.d88: " + std::to_string(r.lines.size()) + (r.lines.size() == 1 ? " problem" : " problems"));
        EXPECT_EQ(lines_of(c.out), expected);
        EXPECT_EQ(c.status, 1);
        const std::string peer = fsck(ws, changed);
        EXPECT_EQ(peer.find("Error") != std::string::npos, r.fsck_error) << peer;
    }
}

// A stamp's days count from 1978-01-01; what a stamp cannot hold is no date.
TEST(StampValues, DaysAndTimesRoundTrip)
{
    struct row {
        disk::moment m;
        bytes stamp;  // empty: not held
    } rows[] = {
        {{1978, 1, 1, 0, 0}, {0x01, 0x00, 0x00, 0x00}},
        {{1980, 5, 6, 7, 8}, {0x59, 0x03, 0x07, 0x08}},
        {{2000, 2, 29, 23, 59}, {0x9F, 0x1F, 0x23, 0x59}},
        {{2157, 6, 5, 12, 0}, {0xFF, 0xFF, 0x12, 0x00}},
        {{2157, 6, 6, 0, 0}, {}},
        {{1977, 12, 31, 23, 59}, {}},
        {{2001, 2, 29, 0, 0}, {}},
        {{2001, 1, 1, 24, 0}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(disk::moment_text(r.m));
        unsigned char s[4];
        EXPECT_EQ(disk::write_stamp(r.m, s), !r.stamp.empty());
        EXPECT_EQ(bytes(s, s + 4), r.stamp.empty() ? bytes(4, 0) : r.stamp);
        if (r.stamp.empty()) {
            EXPECT_FALSE(disk::read_stamp(s));
        } else {
            EXPECT_EQ(disk::read_stamp(s), r.m);
        }
    }
    const unsigned char bad_hour[4] = {0x01, 0x00, 0x24, 0x00};
    EXPECT_FALSE(disk::read_stamp(bad_hour));
}
