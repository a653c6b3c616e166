// imgattr against cpmchattr on os 2.2, os 3 and p2dos disks of two shapes, with and without time
// stamps; its refusals; imgdir's F1-F4; and the disk a run changes in a set.
#include <gtest/gtest.h>

#include <functional>

#include "changer_support.h"

using test::bytes;
using changer::workspace;

namespace {

const std::string usage = "usage: imgattr [-f format] [-d disk] image.d88 attributes name... output.d88\n";

}  // namespace

TEST(Imgattr, HelpAndVersion)
{
    const workspace ws;
    const test::streams_result help = ws.ours("imgattr", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
    EXPECT_NE(help.out.find("  -f FORMAT  "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  -d N       "), std::string::npos) << help.out;
    const test::streams_result version = ws.ours("imgattr", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("imgattr ")) << version.out;
    EXPECT_EQ(help.err + version.err, "");
}

// Each attribute string on the files its patterns pick gives the raw disk that cpmchattr gives,
// sector for sector, on every kind of disk: every entry of a file changed, F5 to F8 cleared as
// cpmchattr clears them, the time stamps and every other byte kept. fsck.cpm finds the result
// clean.
TEST(ImgattrPeers, ChangesWhatCpmchattrChanges)
{
    const struct {
        const char* attributes;
        const char* ours;    // the patterns
        const char* theirs;  // the same for cpmchattr
    } cases[] = {
        {"r", "a.txt", "0:a.txt"},
        {"12", "BIG.BIN", "0:big.bin"},
        {"n", "c.com", "0:c.com"},
        {"12m34", "c.com", "0:c.com"},
        {"mr", "3:b.txt", "3:b.txt"},
        {"n1r", "'*'", "'0:*'"},
        {"sa4", "'*:*'", "'0:*' '3:*'"},
        {"SA", "'*:B*.*'", "'0:b*.*' '3:b*.*'"},
        {"1m1mm3", "big.bin c.com", "0:big.bin 0:c.com"},
        {"", "a.txt", "0:a.txt"},  // changes nothing
    };
    for (const changer::disk_kind& k : changer::kinds()) {
        SCOPED_TRACE(changer::kind_name(k));
        const workspace ws;
        bytes raw = changer::filled_disk(ws, k);
        // F5 of big.bin's first entry, which CP/M 3 keeps for its calls and cpmchattr clears.
        const long big = changer::entry_of(raw, k, 0, "BIG     BIN");
        ASSERT_GE(big, 0);
        raw[big + 5] |= 0x80;
        ws.write("in.d88", test::frame_raw(k.shape, raw));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("'") + c.attributes + "' " + c.ours);
            const test::streams_result ours =
                ws.ours("imgattr", std::string("-f ") + k.format + " in.d88 '" + c.attributes + "' " + c.ours + " out.d88");
            ASSERT_EQ(ours.status, 0) << ours.err;
            EXPECT_EQ(ours.out + ours.err, "");
            ws.write("peer.img", raw);
            const test::run_result theirs =
                ws.sh(std::string("cpmchattr -f ") + k.format + " peer.img '" + c.attributes + "' " + c.theirs);
            ASSERT_EQ(theirs.status, 0) << theirs.output;
            const bytes changed = test::raw_view(ws.read("out.d88"));
            EXPECT_TRUE(test::same(changed, ws.read("peer.img")));
            if (*c.attributes) {
                EXPECT_FALSE(test::same(changed, raw)) << "nothing changed";
            }
            EXPECT_EQ(changer::fsck_errors(ws, k.format, changed), "");
            if (k.stamps) {
                EXPECT_EQ(changer::stamps_of(changed, k).size(), 32u * (k.shape.track.bytes == 256 ? 32 : 16));
                EXPECT_EQ(changer::stamps_of(changed, k), changer::stamps_of(raw, k));
            }
        }
    }
}

// imgdir shows F1 to F4 after the other words, as they are set; cpmls -F shows the others alike.
TEST(Imgattr, ImgdirShowsF1ToF4)
{
    const workspace ws;
    const changer::disk_kind& k = changer::kinds().front();
    changer::filled_disk(ws, k);
    ASSERT_EQ(ws.sh("cpmchattr -f a22 disk.img 24 0:a.txt && cpmchattr -f a22 disk.img n3 0:big.bin").status, 0);
    ws.write("in.d88", test::frame_raw(k.shape, ws.read("disk.img")));
    const test::streams_result listed = ws.ours("imgdir", "-f a22 in.d88 '*:*'");
    EXPECT_EQ(listed.out, " 0:A.TXT             100    2K F2 F4\n"
                          " 0:BIG.BIN         40000   40K F3\n"
                          " 0:C.COM            3000    4K R/O SYS ARC F1 F2 F3 F4\n"
                          " 3:B.TXT             500    2K R/O\n"
                          "4 files, 48K used, 260K free, 123 of 128 entries free\n");
    EXPECT_EQ(listed.err, "");
}

// Every refusal: its message, status 1, and nothing created or changed, with no output yet, an
// old output, and the output named as the input.
TEST(Imgattr, FailuresCreateOrChangeNothing)
{
    const struct {
        const char* what;
        std::function<void(const workspace&)> setup;
        std::string words, message;
    } rows[] = {
        {"no arguments", [](const workspace&) {}, "", usage},
        {"no name", [](const workspace&) {}, "in.d88 r out.d88", usage},
        {"an option of imgerase's", [](const workspace&) {}, "-o in.d88 r WIDTH.COM out.d88", usage},
        {"a bad attribute", [](const workspace&) {}, "in.d88 r5 WIDTH.COM out.d88", "bad attributes r5\n"},
        {"a space in the attributes", [](const workspace&) {}, "in.d88 'r s' WIDTH.COM out.d88", "bad attributes r s\n"},
        {"no such file", [](const workspace&) {}, "in.d88 r NONE.COM out.d88", "no file NONE.COM\n"},
        {"a later pattern matches nothing", [](const workspace&) {}, "in.d88 r WIDTH.COM 2:* out.d88", "no file 2:*\n"},
        {"input missing", [](const workspace&) {}, "none.d88 r WIDTH.COM out.d88", "cannot open none.d88\n"},
        {"input not an image", [](const workspace& ws) { ws.write("junk.d88", bytes(1000, 0)); },
         "junk.d88 r WIDTH.COM out.d88", "junk.d88 is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"output is a host file", [](const workspace& ws) { ws.write("notes.txt", test::pattern(500, 7)); },
         "in.d88 r WIDTH.COM notes.txt", "not an image notes.txt\n"},
        {"output folder missing", [](const workspace&) {}, "in.d88 r WIDTH.COM no/out.d88", "cannot open no/out.d88\n"},
    };
    for (const auto& row : rows)
        for (const int variant : {0, 1, 2}) {  // no output yet, an old output, output named as input
            SCOPED_TRACE(std::string(row.what) + (variant == 1 ? ", old output" : variant == 2 ? ", in place" : ""));
            const workspace ws(true);
            ws.write("in.d88", test::fresh_image());
            row.setup(ws);
            std::string words = row.words, message = row.message;
            bytes old = test::fresh_image();
            old[disk::sector_data(disk::track_offset(3 * 2), 1)] ^= 0x55;
            if (variant == 1) ws.write("out.d88", old);
            if (variant == 2) {
                if (!words.starts_with("in.d88 ") || !words.ends_with(" out.d88")) continue;
                words.replace(words.size() - 7, 7, "in.d88");
            }
            const auto before = test::list_dir(ws.dir.path());
            const test::streams_result r = ws.ours("imgattr", words);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(test::list_dir(ws.dir.path()), before);
            EXPECT_TRUE(test::same(ws.read("in.d88"), test::fresh_image()));
            if (variant == 1) {
                EXPECT_TRUE(test::same(ws.read("out.d88"), old));
            }
        }
}

// On disk 2 of a set, in place: that disk changes as it would alone, and the first disk and the
// bytes after the set keep every byte.
TEST(Imgattr, ChangesOnlyItsDiskOfASet)
{
    const workspace ws(true);
    const bytes one = test::fresh_image();
    ws.write("alone.d88", one);
    ASSERT_EQ(ws.ours("imgattr", "alone.d88 r1 WIDTH.COM alone.d88").status, 0);
    const bytes changed = ws.read("alone.d88");
    ASSERT_FALSE(test::same(changed, one));
    bytes set = one, expected = one;
    set.insert(set.end(), one.begin(), one.end());
    expected.insert(expected.end(), changed.begin(), changed.end());
    for (bytes* b : {&set, &expected}) b->insert(b->end(), 100, 0x42);
    ws.write("set.d88", set);
    const test::streams_result r = ws.ours("imgattr", "-d 2 set.d88 r1 WIDTH.COM set.d88");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same(ws.read("set.d88"), expected));
}

// A file whose first entry lies after its second in the directory: every entry gets every bit
// that any of its entries holds, as the string changes them (F1 of the first, F3 of the second),
// as imgdir shows them on the raw disk cpmchattr makes, which leaves the entries before the
// first as they were.
TEST(Imgattr, EveryEntryOfAFileWhereverItLies)
{
    const workspace ws;
    const changer::disk_kind& k = changer::kinds().front();
    bytes raw = changer::filled_disk(ws, k);
    const long first = changer::entry_of(raw, k, 0, "BIG     BIN");
    ASSERT_GE(first, 0);
    const long second = first + 32;
    ASSERT_EQ(raw[second + 1], 'B');
    std::swap_ranges(raw.begin() + first, raw.begin() + first + 32, raw.begin() + second);
    raw[second + 1] |= 0x80;  // F1 in the first entry, now second in the directory
    raw[first + 3] |= 0x80;   // F3 in the second
    ws.write("in.d88", test::frame_raw(k.shape, raw));
    ASSERT_EQ(ws.ours("imgattr", "-f a22 in.d88 2 big.bin out.d88").status, 0);
    const bytes changed = test::raw_view(ws.read("out.d88"));
    for (const long at : {first, second})
        EXPECT_EQ(std::string({static_cast<char>(changed[at + 1] >> 7), static_cast<char>(changed[at + 2] >> 7),
                               static_cast<char>(changed[at + 3] >> 7)}),
                  std::string({1, 1, 1}));
    const std::string line = " 0:BIG.BIN         40000   40K F1 F2 F3\n";
    EXPECT_EQ(ws.ours("imgdir", "-f a22 out.d88 big.bin").out.substr(0, line.size()), line);
    ws.write("peer.img", raw);
    ASSERT_EQ(ws.sh("cpmchattr -f a22 peer.img 2 0:big.bin").status, 0);
    ASSERT_EQ(ws.ours("imgraw", "-r -f a22 peer.img peer.d88").status, 0);
    EXPECT_EQ(ws.ours("imgdir", "-f a22 peer.d88 big.bin").out.substr(0, line.size()), line);
}

// A sound file of three entries whose read-only attribute and F1 sit on an entry other than its
// first extent's: setting another attribute keeps them, in every entry. Where that entry lies
// before the first in the directory, cpmchattr leaves it as it was, and imgdir reads the same
// attributes off its raw disk; where it lies after, cpmchattr gives it the first entry's bits,
// but imgattr keeps what imgdir showed before.
TEST(Imgattr, KeepsAttributesOfEveryEntry)
{
    const changer::disk_kind& k = changer::kinds()[3];  // b22: 16K to an entry
    ASSERT_STREQ(k.format, "b22");
    const struct {
        const char* what;
        bool swapped;  // the second extent's entry moved before the first's
        int marked;    // the entry, in directory order, given R/O and F1
        bool as_cpmchattr;
    } rows[] = {
        {"second extent first in the directory", true, 0, true},
        {"on the last extent", false, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const workspace ws;
        bytes raw = changer::filled_disk(ws, k);
        const long first = changer::entry_of(raw, k, 0, "BIG     BIN");
        ASSERT_GE(first, 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(raw[first + 32 * i + 12], i) << "extent of entry " << i;
        if (row.swapped) std::swap_ranges(raw.begin() + first, raw.begin() + first + 32, raw.begin() + first + 32);
        const long marked = first + 32 * row.marked;
        ASSERT_NE(raw[marked + 12], 0);
        raw[marked + 1] |= 0x80;  // F1
        raw[marked + 9] |= 0x80;  // R/O
        ws.write("in.d88", test::frame_raw(k.shape, raw));
        EXPECT_EQ(changer::fsck_errors(ws, "b22", raw), "");
        EXPECT_EQ(ws.ours("imgcheck", "-f b22 in.d88").out, "in.d88: clean\n");
        const std::string before = " 0:BIG.BIN         40000   40K R/O F1\n", after = " 0:BIG.BIN         40000   40K R/O ARC F1\n";
        EXPECT_EQ(ws.ours("imgdir", "-f b22 in.d88 big.bin").out.substr(0, before.size()), before);

        const test::streams_result r = ws.ours("imgattr", "-f b22 in.d88 a big.bin out.d88");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ws.ours("imgdir", "-f b22 out.d88 big.bin").out.substr(0, after.size()), after);
        const bytes changed = test::raw_view(ws.read("out.d88"));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const long at = first + 32 * i;
            for (int j = 1; j < 12; ++j) EXPECT_EQ(changed[at + j] >> 7, j == 1 || j == 9 || j == 11 ? 1 : 0) << "byte " << j;
        }
        EXPECT_EQ(changer::fsck_errors(ws, "b22", changed), "");
        EXPECT_EQ(ws.ours("imgerase", "-f b22 out.d88 big.bin gone.d88").err, "read-only 0:BIG.BIN\n");
        if (!row.as_cpmchattr) continue;
        ws.write("peer.img", raw);
        ASSERT_EQ(ws.sh("cpmchattr -f b22 peer.img a 0:big.bin").status, 0);
        ASSERT_EQ(ws.ours("imgraw", "-r -f b22 peer.img peer.d88").status, 0);
        EXPECT_EQ(ws.ours("imgdir", "-f b22 peer.d88 big.bin").out.substr(0, after.size()), after);
    }
}
