// imgren on os 2.2, os 3 and p2dos disks of two shapes that cpmtools made, with and without time
// stamps, read back by cpmls, cpmcp and fsck.cpm; its refusals; users past 15.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "changer_support.h"
#include "peers.h"

using test::bytes;
using changer::workspace;

namespace {

const std::string usage = "usage: imgren [-f format] [-d disk] image.d88 old new output.d88\n";

// `raw` with every entry of the file of `user` and the 11 name bytes `name` given the user and
// name of the rename, each name byte keeping its attribute bit.
bytes renamed_by_hand(bytes raw, const changer::disk_kind& k, int user, const std::string& name, int new_user,
                      const std::string& new_name)
{
    for (long at; (at = changer::entry_of(raw, k, user, name)) >= 0;) {
        raw[at] = static_cast<unsigned char>(new_user);
        for (int j = 0; j < 11; ++j)
            raw[at + 1 + j] = static_cast<unsigned char>((raw[at + 1 + j] & 0x80) | static_cast<unsigned char>(new_name[j]));
    }
    return raw;
}

// A cpmls view's lines with the file `from` ("U:NAME.EXT") shown as `to`, sorted again.
std::vector<std::string> renamed_lines(std::vector<std::string> lines, const std::string& from, const std::string& to)
{
    for (std::string& line : lines)
        if (line.starts_with(from + " ")) line = to + line.substr(from.size());
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST(Imgren, HelpAndVersion)
{
    const workspace ws;
    const test::streams_result help = ws.ours("imgren", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
    EXPECT_NE(help.out.find("  -d N       "), std::string::npos) << help.out;
    const test::streams_result version = ws.ours("imgren", "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("imgren ")) << version.out;
    EXPECT_EQ(help.err + version.err, "");
}

// Each rename changes the user byte and the name bytes of the file's every entry and nothing
// else (its attribute bits, blocks and time stamps stay); cpmls lists the file under its new
// name with its size and attributes, cpmcp reads its bytes back, fsck.cpm finds the disk clean.
TEST(ImgrenPeers, RenamesAsCpmtoolsReadsBack)
{
    const struct {
        const char* old_name;  // as given
        const char* new_name;
        int user;  // of the file
        const char* name;  // its 11 bytes
        int new_user;
        const char* new_bytes;
        const char* host;  // its bytes, in the workspace
        std::size_t size;
    } cases[] = {
        {"big.bin", "3:new.bin", 0, "BIG     BIN", 3, "NEW     BIN", "big.bin", 40000},
        {"C.COM", "d.com", 0, "C       COM", 0, "D       COM", "c.com", 3000},
        {"'3:b*.*'", "b2.txt", 3, "B       TXT", 3, "B2      TXT", "b.txt", 500},
        {"a.txt", "15:A.TXT", 0, "A       TXT", 15, "A       TXT", "a.txt", 100},
        {"a.txt", "3:a", 0, "A       TXT", 3, "A          ", "a.txt", 100},
    };
    const auto label = [](int user, const std::string& name) {
        std::string text = std::to_string(user) + ":", part = name.substr(0, 8), ext = name.substr(8);
        part.erase(part.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        return text + part + (ext.empty() ? "" : "." + ext);
    };
    for (const changer::disk_kind& k : changer::kinds()) {
        SCOPED_TRACE(changer::kind_name(k));
        const workspace ws;
        const bytes raw = changer::filled_disk(ws, k);
        const test::cpmls_view before = test::read_cpmls(ws.dir.path(), k.format, "disk.img");
        ws.write("in.d88", test::frame_raw(k.shape, raw));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.old_name) + " " + c.new_name);
            const test::streams_result r =
                ws.ours("imgren", std::string("-f ") + k.format + " in.d88 " + c.old_name + " " + c.new_name + " out.d88");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
            const bytes changed = test::raw_view(ws.read("out.d88"));
            EXPECT_TRUE(test::same(changed, renamed_by_hand(raw, k, c.user, c.name, c.new_user, c.new_bytes)));
            EXPECT_EQ(changer::fsck_errors(ws, k.format, changed), "");

            ws.write("out.img", changed);
            const test::cpmls_view after = test::read_cpmls(ws.dir.path(), k.format, "out.img");
            const std::string from = label(c.user, c.name), to = label(c.new_user, c.new_bytes);
            EXPECT_EQ(after.sizes, renamed_lines(before.sizes, from, to));
            EXPECT_EQ(after.space, renamed_lines(before.space, from, to));
            const std::string peer_name = std::to_string(c.new_user) + ":" + label(0, c.new_bytes).substr(2);
            const test::run_result back = ws.sh(std::string("rm -f back && cpmcp -f ") + k.format + " out.img " +
                                                test::quote(peer_name) + " back && cmp -n " + std::to_string(c.size) +
                                                " back " + c.host);
            EXPECT_EQ(back.status, 0) << back.output;
        }
    }
}

// Every refusal: its message, status 1, and nothing created or changed, with no output yet, an
// old output, and the output named as the input. NEW is checked first, then OLD, then whether
// NEW is in use, attribute bits aside (C.COM has all four of F1-F4).
TEST(Imgren, FailuresCreateOrChangeNothing)
{
    const struct {
        const char* what;
        std::string words, message;
    } rows[] = {
        {"no arguments", "", usage},
        {"no new name", "in.d88 a.txt out.d88", usage},
        {"two new names", "in.d88 a.txt x.txt y.txt out.d88", usage},
        {"no such file", "in.d88 none.txt x.txt out.d88", "no file none.txt\n"},
        {"another user's", "in.d88 2:a.txt x.txt out.d88", "no file 2:a.txt\n"},
        {"a pattern of several", "in.d88 '*' x.txt out.d88", "more than one file *\n"},
        {"the name of another", "in.d88 a.txt BIG.BIN out.d88", "file exists BIG.BIN\n"},
        {"its own name", "in.d88 a.txt a.txt out.d88", "file exists a.txt\n"},
        {"a name of another user", "in.d88 a.txt 3:B.TXT out.d88", "file exists 3:B.TXT\n"},
        {"attribute bits aside", "in.d88 a.txt c.com out.d88", "file exists c.com\n"},
        {"bad name before no file", "in.d88 none.txt 'x*' out.d88", "bad name x*\n"},
    };
    const char* const bad_names[] = {"TOOLONGNAME.TXT", "A.TEXT", "A.B.C", "B?.TXT", "*.TXT", ".TXT", "'A B.TXT'",
                                     "'A;B'", "16:X.TXT", "3:", "x:A.TXT", "123:A", "''", "':A'", "'A[1]'"};
    std::vector<std::pair<std::string, std::string>> runs;
    for (const auto& row : rows) runs.emplace_back(row.words, row.message);
    for (const char* name : bad_names) {
        std::string shown = name;
        std::erase(shown, '\'');
        runs.emplace_back(std::string("in.d88 a.txt ") + name + " out.d88", "bad name " + shown + "\n");
    }
    const workspace ws;
    const changer::disk_kind& k = changer::kinds().front();
    const bytes image = test::frame_raw(k.shape, changer::filled_disk(ws, k));
    ws.write("notes.txt", test::pattern(500, 7));
    runs.emplace_back("in.d88 a.txt x.txt notes.txt", "not an image notes.txt\n");
    runs.emplace_back("none.d88 a.txt x.txt out.d88", "cannot open none.d88\n");
    bytes old = image;
    old[100] ^= 0x55;
    for (const auto& [words_given, message] : runs)
        for (const int variant : {0, 1, 2}) {  // no output yet, an old output, output named as input
            std::string words = words_given;
            SCOPED_TRACE(words + (variant == 1 ? ", old output" : variant == 2 ? ", in place" : ""));
            ws.write("in.d88", image);
            ws.sh("rm -f out.d88");
            if (variant == 1) ws.write("out.d88", old);
            if (variant == 2) {
                if (!words.starts_with("in.d88 ") || !words.ends_with(" out.d88")) continue;
                words.replace(words.size() - 7, 7, "in.d88");
            }
            const auto before = test::list_dir(ws.dir.path());
            const test::streams_result r = ws.ours("imgren", words.empty() ? "" : "-f a22 " + words);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(test::list_dir(ws.dir.path()), before);
            EXPECT_TRUE(test::same(ws.read("in.d88"), image));
            if (variant == 1) {
                EXPECT_TRUE(test::same(ws.read("out.d88"), old));
            }
        }
}

// A name from another system in lower case: NEW may not be alike to it but for case, as no
// pattern could then pick either file alone (the same message as for the name itself), but the
// file itself may be given its name in upper case.
TEST(Imgren, NamesThatDifferOnlyInCase)
{
    const workspace ws;
    const changer::disk_kind& k = changer::kinds().front();
    const bytes raw = renamed_by_hand(changer::filled_disk(ws, k), k, 0, "BIG     BIN", 0, "big     bin");
    const bytes image = test::frame_raw(k.shape, raw);
    ws.write("in.d88", image);
    EXPECT_EQ(ws.ours("imgdir", "-f a22 in.d88 big.bin").out.substr(0, 10), " 0:big.bin");
    const struct {
        const char* words;
        const char* message;
    } refused[] = {
        {"a.txt BIG.BIN", "file exists BIG.BIN\n"},
        {"a.txt Big.Bin", "file exists Big.Bin\n"},
        {"3:b.txt 0:BIG.BIN", "file exists 0:BIG.BIN\n"},
    };
    const auto before = test::list_dir(ws.dir.path());
    for (const auto& row : refused) {
        SCOPED_TRACE(row.words);
        const test::streams_result r = ws.ours("imgren", std::string("-f a22 in.d88 ") + row.words + " out.d88");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.message);
        EXPECT_EQ(test::list_dir(ws.dir.path()), before);
    }
    const test::streams_result upper = ws.ours("imgren", "-f a22 in.d88 big.bin BIG.BIN out.d88");
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_TRUE(test::same(test::raw_view(ws.read("out.d88")), renamed_by_hand(raw, k, 0, "big     bin", 0, "BIG     BIN")));
    EXPECT_EQ(ws.ours("imgren", "-f a22 out.d88 big.bin BIG.BIN again.d88").err, "file exists BIG.BIN\n");
}

// Users 16 to 31 are new users only where the format's system knows them (P2DOS; not ZSDOS,
// 2.2 or 3); a file already there keeps its user when NEW names none. imgcheck reports a file of
// user 20 where fsck.cpm calls it a bad status, and only there.
TEST(Imgren, UsersPastFifteenWhereTheSystemKnowsThem)
{
    for (const char* format : {"b22", "bp2", "bzs"}) {
        SCOPED_TRACE(format);
        const workspace ws;
        changer::disk_kind k = changer::kinds()[3];
        k.format = format;
        const bytes raw = changer::filled_disk(ws, k);
        ws.write("in.d88", test::frame_raw(k.shape, raw));
        const bool known = std::string(format) == "bp2";
        const bytes moved_by_hand = renamed_by_hand(raw, k, 0, "A       TXT", 20, "A       TXT");
        ws.write("hand.d88", test::frame_raw(k.shape, moved_by_hand));
        const test::streams_result checked = ws.ours("imgcheck", std::string("-f ") + format + " hand.d88");
        EXPECT_EQ(checked.status, known ? 0 : 1) << checked.out;
        EXPECT_EQ(changer::fsck_errors(ws, format, moved_by_hand).empty(), known);
        if (!known) {
            EXPECT_NE(checked.out.find("user byte 0x14, not 0-15 or 0xE5"), std::string::npos) << checked.out;
        }
        const test::streams_result moved = ws.ours("imgren", std::string("-f ") + format + " in.d88 a.txt 20:a.txt out.d88");
        EXPECT_EQ(moved.status, known ? 0 : 1);
        EXPECT_EQ(moved.err, known ? "" : "bad name 20:a.txt\n");
        if (!known) continue;
        EXPECT_TRUE(test::same(test::raw_view(ws.read("out.d88")), moved_by_hand));
        const test::streams_result again = ws.ours("imgren", std::string("-f ") + format + " out.d88 20:a.txt b.com out.d88");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ws.ours("imgdir", std::string("-f ") + format + " out.d88 20:*.*").out.substr(0, 10), "20:B.COM  ");
    }
}
