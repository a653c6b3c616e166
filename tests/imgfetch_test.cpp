#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "default_disk.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgfetch = test::program("imgfetch");

using fetched = test::streams_result;

// Runs imgfetch in `dir`, its standard error kept apart from its standard output.
fetched fetch(const test::temp_dir& dir, const std::string& args)
{
    return test::run_apart(dir.path(), imgfetch + " " + args);
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// A file for an image, with the CP/M name cpmtools takes it under ("3:notes.txt").
struct cpm_file {
    std::string name;
    bytes data;
};

// The image from imgforge with each file stored by imgstow under its name (all of user 0).
bytes stowed(const std::vector<cpm_file>& files)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", test::fresh_image());
    std::string args;
    for (const cpm_file& f : files) {
        test::write_file(dir / f.name, f.data);
        args += ' ' + test::quote(f.name);
    }
    const test::run_result r = test::run(dir.path(), test::imgstow() + " in.d88" + args + " out.d88");
    if (r.status != 0) throw std::runtime_error("imgstow failed: " + r.output);
    return test::read_file(dir / "out.d88");
}

// A disk made by mkfs.cpm with each file copied on by cpmcp and then the attributes given set by
// cpmchattr ("" for none), framed as D88.
bytes cpmtools_made(const std::vector<cpm_file>& files, const std::string& attributes = "")
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::string f = std::string(" -f ") + test::diskdef + " ";
    std::string names;
    if (test::run(dir.path(), "mkfs.cpm" + f + "disk.img 2>&1").status != 0) throw std::runtime_error("mkfs.cpm failed");
    for (std::size_t i = 0; i < files.size(); ++i) {
        test::write_file(dir / ("h" + std::to_string(i)), files[i].data);
        const test::run_result r =
            test::run(dir.path(), "cpmcp" + f + "disk.img h" + std::to_string(i) + " " + test::quote(files[i].name) + " 2>&1");
        if (r.status != 0) throw std::runtime_error("cpmcp failed: " + r.output);
        names += ' ' + test::quote(files[i].name);
    }
    if (!attributes.empty() && test::run(dir.path(), "cpmchattr" + f + "disk.img " + attributes + names).status != 0)
        throw std::runtime_error("cpmchattr failed");
    bytes raw = test::read_file(dir / "disk.img");
    raw.resize(std::size_t{disk::tracks} * disk::sectors_per_track * disk::sector_bytes, disk::free_entry);
    return test::d88_from_raw(raw);
}

// What cpmcp (with -t if `text_mode`) extracts from the image for a CP/M name like "3:notes.txt".
bytes cpmcp_extract(const bytes& image, const std::string& name, bool text_mode = false)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    test::write_file(dir / "disk.img", test::raw(image));
    const test::run_result r = test::run(dir.path(), std::string("cpmcp") + (text_mode ? " -t" : "") + " -f " +
                                                         test::diskdef + " disk.img " + test::quote(name) + " out 2>&1");
    if (r.status != 0) throw std::runtime_error("cpmcp failed on " + name + ": " + r.output);
    return test::read_file(dir / "out");
}

// The host name of a file named as cpmtools names it: the part after the colon.
std::string host_of(const std::string& cpm_name) { return cpm_name.substr(cpm_name.find(':') + 1); }

// Fetches the files that match `patterns` with `options` into a fresh folder and checks that the folder
// then holds exactly the files expected, each as cpmcp extracts it, and that folder "-" gives the
// same files one after another. `files` are in the order imgdir lists them.
void expect_fetch_agrees(const bytes& image, const std::vector<cpm_file>& files, const std::string& options = "",
                         const std::string& patterns = "'*:*'")
{
    const bool text_mode = options == "-t";
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    test::run(dir.path(), "mkdir out");
    const fetched r = fetch(dir, options + " disk.d88 " + patterns + " out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::vector<std::string> names;
    std::string all;
    for (const cpm_file& f : files) names.push_back(host_of(f.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::list_dir(dir / "out"), names);
    for (const cpm_file& f : files) {
        const bytes got = test::read_file(dir / ("out/" + host_of(f.name)));
        EXPECT_TRUE(test::same(got, cpmcp_extract(image, f.name, text_mode))) << f.name;
        EXPECT_TRUE(test::same(got, f.data)) << f.name;
        all.append(got.begin(), got.end());
    }
    const fetched piped = fetch(dir, options + " disk.d88 " + patterns + " -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(test::same(text(piped.out), text(all)));
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"disk.d88", "out"}));
}

const std::vector<long> sizes = {0, 1, 127, 128, 16384, 32768, 32769};

// Writes one 32-byte directory entry of a file of `user` named by 11 bytes, holding RC records in
// the blocks listed.
void put_entry(bytes& image, int i, int user, const std::string& name11, int rc = 0, std::vector<int> block_numbers = {})
{
    unsigned char* e = &image[disk::entry_position(disk::track_offset(disk::directory_track * 2), i)];
    std::fill(e, e + disk::entry_bytes, 0);
    e[disk::entry_user] = static_cast<unsigned char>(user);
    std::copy(name11.begin(), name11.end(), e + disk::entry_name);
    e[disk::entry_rc] = static_cast<unsigned char>(rc);
    for (std::size_t j = 0; j < block_numbers.size(); ++j) e[disk::entry_blocks + j] = static_cast<unsigned char>(block_numbers[j]);
}

// Everything in a folder, for checking that a run changed nothing: names, kinds, link targets,
// sizes, modes and contents.
std::string snapshot(const test::temp_dir& dir)
{
    return test::run(dir.path(), "find . -printf '%p %y %l %s %m\\n' | sort; find . -type f -exec md5sum {} + | sort").output;
}

}  // namespace

// Files imgstow wrote come back as cpmcp extracts them: whole records, the last padded with zeros.
TEST(Imgfetch, AgreesWithCpmcpOnStowedImage)
{
    std::vector<cpm_file> files;
    for (long size : sizes) files.push_back({std::to_string(size) + ".bin", test::pattern(size, size % 251)});
    const bytes image = stowed(files);
    for (cpm_file& f : files) {
        f.name = "0:" + f.name;
        f.data = test::padded_to_records(f.data.empty() ? bytes(1) : f.data);
    }
    files.push_back({"0:width.com", test::padded_to_records(test::pattern(test::inputs{}.program, 4))});
    expect_fetch_agrees(image, files);
}

// Files cpmtools wrote keep their exact sizes (the byte count of the last record); several users,
// and attributes and user attributes (bit 7 of name and extension bytes) are no matter.
TEST(Imgfetch, AgreesWithCpmcpOnCpmtoolsDisk)
{
    std::vector<cpm_file> files;
    const char* users[] = {"0", "0", "3", "3", "7", "15", "15"};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        files.push_back({std::string(users[i]) + ":f" + std::to_string(sizes[i]) + ".dat", test::pattern(sizes[i], static_cast<unsigned>(i))});
    expect_fetch_agrees(cpmtools_made(files), files);
    expect_fetch_agrees(cpmtools_made(files, "12rsa"), files);
}

// A file that takes every block of the disk, written by either program.
TEST(Imgfetch, FileThatFillsTheDisk)
{
    const bytes all = test::pattern(disk::data_capacity, 9);
    expect_fetch_agrees(cpmtools_made({{"0:full", all}}), {{"0:full", all}});
    const bytes rest(all.begin(), all.end() - disk::block_bytes);  // WIDTH.COM keeps block 2
    expect_fetch_agrees(stowed({{"rest", rest}}),
                        {{"0:rest", rest}, {"0:width.com", test::padded_to_records(test::pattern(test::inputs{}.program, 4))}});
}

// -t gives what cpmcp -t gives for texts without a lone CR: CR LF pairs split across a record
// and a block, a text that ends with 0x1A and junk after it, one that fills its records exactly.
TEST(Imgfetch, TextAgreesWithCpmcp)
{
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"exact.txt", "line one\r\nline two\r\n" + std::string(234, '-') + "\r\n"},
        {"record.txt", std::string(127, 'y') + "\r\nz\r\n\x1A"},
        {"split.txt", std::string(2047, 'x') + "\r\nafter the block\r\n\x1A\x1Ajunk"},
    };
    std::vector<cpm_file> stored, named, expected;
    for (const auto& [name, content] : texts) {
        std::string host = content.substr(0, content.find('\x1A'));
        for (std::size_t at; (at = host.find("\r\n")) != std::string::npos;) host.erase(at, 1);
        stored.push_back({name, text(content)});
        named.push_back({"0:" + name, text(content)});
        expected.push_back({"0:" + name, text(host)});
    }
    expect_fetch_agrees(cpmtools_made(named), expected, "-t", "'*.txt'");
    expect_fetch_agrees(stowed(stored), expected, "-t", "'*.txt'");
}

// A WordStar document, whose filled paragraphs end their lines with a soft line end (0x8D 0x8A
// or 0x8D 0x0A) and set bit 7 in the last letter of some words: -t gives what cpmcp -t gives,
// every byte as it is, but with each soft line end a line end as a hard one is. Without -t, the
// bytes as they are, as cpmcp gives them.
TEST(Imgfetch, TextEndsWordStarSoftLinesAsLines)
{
    const std::string document = "Dear Sir,\r\n\r\nA paragrap\xE8 that WordStar\x8D\x8A"
                                 "filled, its line\xF3 ending\x8D\x0Aso.\r\n" + std::string(200, '.') + "\x8D\x8A\r\n\x1A";
    const bytes image = cpmtools_made({{"0:letter.ws", text(document)}});
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    const fetched as_text = fetch(dir, "-t disk.d88 letter.ws -");
    ASSERT_EQ(as_text.status, 0) << as_text.err;
    const bytes theirs = cpmcp_extract(image, "0:letter.ws", true);
    std::string expected(theirs.begin(), theirs.end());
    ASSERT_NE(expected.find("\x8D\x8A"), std::string::npos) << "cpmcp -t keeps the soft line ends";
    for (const char* soft : {"\x8D\x8A", "\x8D\n"})
        for (std::size_t at; (at = expected.find(soft)) != std::string::npos;) expected.replace(at, 2, "\n");
    EXPECT_TRUE(test::same(text(as_text.out), text(expected)));
    EXPECT_TRUE(test::same(text(as_text.out), text("Dear Sir,\n\nA paragrap\xE8 that WordStar\nfilled, its line\xF3 ending\nso.\n" +
                                                   std::string(200, '.') + "\n\n")));
    const fetched binary = fetch(dir, "disk.d88 letter.ws -");
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_TRUE(test::same(text(binary.out), cpmcp_extract(image, "0:letter.ws")));
    EXPECT_TRUE(test::same(text(binary.out), text(document)));
}

// The text rule where no peer applies: NUL bytes go only at the end of the last record, a lone
// CR stays, 0x1A ends the text wherever it is. imgstow pads the last record with NUL bytes.
TEST(Imgfetch, TextRule)
{
    const std::string nul(1, '\0');
    const std::vector<std::pair<std::string, std::string>> cases = {  // stored, fetched with -t
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr\r\r\n", "lone\rcr\r\n"},
        {"ends in cr\r", "ends in cr\r"},
        {"x\x1Ay\r\n", "x"},
        {"\x1A", ""},
        {"", ""},  // imgstow stores one record of NUL bytes
        {"in" + nul + "side", "in" + nul + "side"},
        {std::string(120, 'r') + std::string(136, '\0'), std::string(120, 'r') + std::string(8, '\0')},
        {std::string(128, 'f'), std::string(128, 'f')},
        // WordStar's soft line ends are line ends; its other bytes keep bit 7.
        {"soft\x8D\x8Aline\x8D\nends\r\n", "soft\nline\nends\n"},
        {"wor\xE4 en\xE4\x8D\x8A", "wor\xE4 en\xE4\n"},
        {"lone \x8D, \r\x8A and \x8A\x8D stay", "lone \x8D, \r\x8A and \x8A\x8D stay"},
        {"\x8D\x8D\x8A\x8A", "\x8D\n\x8A"},
        {"cut\x8D\x1A\x8A", "cut\x8D"},
    };
    std::vector<cpm_file> files;
    for (std::size_t i = 0; i < cases.size(); ++i) files.push_back({"t" + std::to_string(i), text(cases[i].first)});
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", stowed(files));
    test::run(dir.path(), "mkdir out");
    const fetched r = fetch(dir, "-to disk.d88 't*' out");
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(test::same(test::read_file(dir / ("out/t" + std::to_string(i))), text(cases[i].second))) << "case " << i;
}

// Host names from hostile CP/M names stay inside the folder, are never hidden and never empty.
TEST(Imgfetch, HostNames)
{
    const std::vector<std::pair<std::string, std::string>> cases = {  // 11 name bytes, host name
        {"README     ", "readme"},
        {"../X       ", "___x"},
        {"..         ", "__"},
        {".       X  ", "_.x"},
        {"A/B     TXT", "a_b.txt"},
        {"/ETC/PASSWD", "_etc_pas.swd"},
        {"        PRO", "_.pro"},
        {"           ", "_"},
        {"A B     C D", "a_b.c_d"},
        {"lower   Txt", "lower.txt"},
        {"$#-_!@&%(){", "$#-_!@&%.(){"},
        {"}~^'       ", "}~^'"},
        {"*?<>|\":;=,[", "________.___"},
        {"\x01\x7F\\+    \x1F  ", "____._"},
        {"\xC8I\xAF\xAE    \xD4XT", "hi__.txt"},  // bit 7 does not count
    };
    bytes image = test::fresh_image();
    std::vector<std::string> expected = {"width.com"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(cases[i].first.size(), 11u) << cases[i].first;
        put_entry(image, static_cast<int>(i) + 1, 0, cases[i].first);
        expected.push_back(cases[i].second);
    }
    std::sort(expected.begin(), expected.end());
    test::temp_dir dir;
    test::write_file(dir / "disk.d88", image);
    test::run(dir.path(), "mkdir -p top/out");
    const fetched r = fetch(dir, "disk.d88 '*' top/out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::list_dir(dir / "top/out"), expected);
    EXPECT_EQ(test::list_dir(dir / "top"), std::vector<std::string>{"out"});
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"disk.d88", "top"}));
}

// Every failure gives its one message on standard error, writes nothing to standard output and
// leaves the folder (and everything beside it) exactly as it was, temporary files included.
TEST(Imgfetch, FailuresChangeNothing)
{
    const std::string usage = "usage: imgfetch [-t] [-o] [-p] [-f format] [-d disk] image.d88 name... folder";
    struct row {
        const char* setup;  // shell commands run in the test folder first
        const char* args;
        std::string message;
    };
    const row rows[] = {
        {"", "disk.d88 out", usage},
        {"", "-x disk.d88 '*' out", usage},
        {"", "nosuch.d88 '*' out", "cannot open nosuch.d88"},
        {"", "out '*' out", "cannot read out"},
        {"head -c 348847 disk.d88 > short.d88", "short.d88 '*' out", "bad image short.d88"},
        {"", "disk.d88 WIDTH.COM NOPE.TXT out", "no file NOPE.TXT"},
        {"", "disk.d88 WIDTH.COM 16:WIDTH.COM out", "no file 16:WIDTH.COM"},
        {"", "disk.d88 '*:*' out", "damaged file 2:BAD.TXT"},
        {"", "-o disk.d88 '*:WIDTH.COM' out", "file exists out/width.com"},
        {"echo old > out/readme", "disk.d88 '*' out", "file exists out/readme"},
        {"ln -s nowhere out/readme", "disk.d88 '*' out", "file exists out/readme"},
        {"", "disk.d88 '*' out/keep.txt", "not a folder out/keep.txt"},
        {"", "disk.d88 '*' missing", "not a folder missing"},
        // README goes to a temporary file before the folder in WIDTH.COM's place shows.
        {"mkdir out/width.com", "-o disk.d88 '*' out", "cannot write out/width.com"},
        {"", "disk.d88 '*' /proc", "cannot write /proc/readme"},
        {"", "disk.d88 '*' - >/dev/full", "cannot write standard output"},
    };
    bytes image = test::fresh_image();
    put_entry(image, 1, 1, "WIDTH   COM");
    put_entry(image, 2, 0, "README     ");
    put_entry(image, 3, 2, "BAD     TXT", 1, {1});  // block 1 is the directory's
    for (const row& r : rows) {
        test::temp_dir dir;
        test::write_file(dir / "disk.d88", image);
        test::run(dir.path(), std::string("mkdir out && echo keep > out/keep.txt && ") + (*r.setup ? r.setup : "true"));
        const std::string before = snapshot(dir);
        const fetched f = fetch(dir, r.args);
        EXPECT_EQ(f.status, 1) << r.args;
        EXPECT_EQ(f.err, r.message + "\n") << r.args;
        EXPECT_EQ(f.out, "") << r.args;
        EXPECT_EQ(snapshot(dir), before) << r.args;
    }
}

// -o replaces what is there, a link by a file rather than through it; new files get 0666 less
// the umask; a file that two patterns match is written once.
TEST(Imgfetch, ForceReplaces)
{
    test::temp_dir dir;
    const bytes readme = test::pattern(300, 5);
    test::write_file(dir / "disk.d88", stowed({{"readme", readme}}));
    test::run(dir.path(), "mkdir out && echo old > out/readme && chmod 600 out/readme && "
                          "echo outside > outside.txt && ln -s ../outside.txt out/width.com");
    const fetched r = fetch(dir, "-o disk.d88 '*' README out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(test::list_dir(dir / "out"), (std::vector<std::string>{"readme", "width.com"}));
    EXPECT_TRUE(test::same(test::read_file(dir / "out/readme"), test::padded_to_records(readme)));
    EXPECT_TRUE(test::same(test::read_file(dir / "out/width.com"), test::padded_to_records(test::pattern(test::inputs{}.program, 4))));
    EXPECT_EQ(test::read_file(dir / "outside.txt"), text("outside\n"));
    struct stat st;
    for (const char* name : {"out/readme", "out/width.com"}) {
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }

    test::temp_dir masked;
    test::write_file(masked / "disk.d88", test::fresh_image());
    const test::run_result m = test::run(masked.path(), "mkdir out && umask 027 && " + imgfetch + " disk.d88 width.com out");
    ASSERT_EQ(m.status, 0);
    ASSERT_EQ(stat((masked / "out/width.com").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Imgfetch, HelpAndVersion)
{
    test::temp_dir dir;
    const fetched help = fetch(dir, "--help");
    EXPECT_EQ(help.status, 0);
    // Every option, a line each.
    EXPECT_EQ(help.out, "usage: imgfetch [-t] [-o] [-p] [-f format] [-d disk] image.d88 name... folder\n"
                        "Copies CP/M files out of a D88 image into a folder, or to standard output for a folder -.\n"
                        "  -t         as text: up to the first 0x1A byte, each CR LF as LF\n"
                        "  -o         replace what is already at a host path\n"
                        "  -p         give each file the update time the disk keeps for it\n"
                        "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                        "  -d N       disk N of a file that holds several, from 1 (default 1)\n");
    const fetched version = fetch(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "imgfetch " CPMDISK_VERSION "\n");
}
