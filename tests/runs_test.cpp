// The programs' whole runs (runs.h) over bytes in memory, natively, where the sanitizers see
// them: a write to disk N of a set keeps every other byte of the file, refusals are the
// programs' lines, and each program is its run over memory. The web_library test holds the
// page's library against the programs themselves.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "report.h"
#include "runs.h"
#include "stamps.h"
#include "support.h"

using namespace disk;

namespace {

std::vector<unsigned char> blank_disk() { return new_disk(default_format(), nullptr, 0, "").bytes; }

}  // namespace

TEST(Runs, AWriteToOneDiskOfASetKeepsTheOthersByteForByte)
{
    const std::vector<unsigned char> one = blank_disk();
    std::vector<unsigned char> set = one;
    set.insert(set.end(), one.begin(), one.end());
    set.insert(set.end(), one.begin(), one.end());
    run_options o;
    o.disk = "2";
    const std::vector<unsigned char> data(1000, 'x');
    const run_result stored = run_stow(set, {{"dir/a.txt", data}}, o);
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    ASSERT_EQ(stored.bytes.size(), set.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), stored.bytes.begin()));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), stored.bytes.end() - static_cast<long>(one.size())));
    EXPECT_NE(run_dir(stored.bytes, {}, o).text.find("A.TXT"), std::string::npos);

    const run_result erased = run_erase(stored.bytes, {"a.txt"}, o);
    ASSERT_EQ(erased.status, 0) << erased.refusal;
    EXPECT_EQ(run_dir(erased.bytes, {}, o).text, run_dir(set, {}, o).text);
}

TEST(Runs, RefusalsAreTheProgramsLines)
{
    const std::vector<unsigned char> junk(1000, 0);
    run_options named;
    named.name = "junk.d88";
    EXPECT_EQ(run_dir(junk, {}, named).refusal, "junk.d88 is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT");
    const run_result checked = run_check(junk, named);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.text.find("junk.d88: "), std::string::npos);
    run_options fourth;
    fourth.disk = "4";
    EXPECT_EQ(run_to_raw(blank_disk(), fourth).refusal, "no disk 4 in image.d88");
    fourth.disk = "0";
    EXPECT_EQ(run_erase(blank_disk(), {"x"}, fourth).refusal, "bad disk number 0: disks count from 1");
    EXPECT_EQ(run_fetch(blank_disk(), {"x.txt"}, {}).refusal, "no file x.txt");
    run_options unknown;
    unknown.format = "nosuch";
    EXPECT_EQ(run_new(unknown).refusal, "unknown format nosuch");
    EXPECT_EQ(run_from_raw(junk, named).refusal, "bad raw image junk.d88: 1000 bytes, not 327680");

    // A raw disk of the default length that the default disk's directory makes no sense of is
    // framed only as the format named.
    std::vector<unsigned char> foreign(327680);
    for (std::size_t i = 0; i < foreign.size(); ++i) foreign[i] = static_cast<unsigned char>(i * 7 + i / 251);
    run_options raw_named;
    raw_named.name = "zisa.img";
    EXPECT_EQ(run_from_raw(foreign, raw_named).refusal, "zisa.img does not read as a d88cpm disk: name its format with -f");
    raw_named.format = "d88cpm";
    EXPECT_EQ(run_from_raw(foreign, raw_named).status, 0);
    // A blank disk of the X1's shape fits x1 and fm7, and a definition of that shape too.
    run_options x1;
    x1.format = "x1";
    const std::vector<unsigned char> blank_x1 = run_new(x1).bytes;
    EXPECT_EQ(run_dir(blank_x1, {}, {}).refusal, "image.d88 could be x1 or fm7: name one with -f");
    run_options mine;
    mine.diskdefs = "diskdef mine\n seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 32\n boottrk 4\n"
                    " d88:cylinders 40\n d88:heads 2\n d88:sectors 16\nend\n";
    EXPECT_EQ(run_stow(blank_x1, {}, mine).refusal, "image.d88 could be x1, fm7 or mine: name one with -f");
    EXPECT_EQ(run_check(blank_x1, mine).refusal, "image.d88 could be x1, fm7 or mine: name one with -f");
}

TEST(Runs, FormatNamesAreTheBuiltinsThenTheDefinitionsOwn)
{
    const std::vector<std::string> builtins = format_names(std::nullopt);
    ASSERT_FALSE(builtins.empty());
    EXPECT_EQ(builtins.front(), "d88cpm");
    const std::string text = "diskdef mine\n  seclen 128\nend\ndiskdef x1\nend\n  diskdef  second \nend\ndiskdef mine\nend\n";
    std::vector<std::string> want = builtins;
    want.push_back("mine");
    want.push_back("second");
    EXPECT_EQ(format_names(text), want);
}

// The view of a disk: its files in the catalog's order, each with a pattern that picks it alone,
// the map's file indexes into the same list, and how many disks the file holds.
TEST(Runs, TheViewOfADiskMatchesTheListingAndTheMap)
{
    std::vector<unsigned char> one = blank_disk();
    const std::vector<unsigned char> big(5000, 'b');
    const run_result stored = run_stow(one, {{"a.txt", std::vector<unsigned char>(10, 'a')}, {"B.TXT", big}}, {});
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    std::vector<unsigned char> set = stored.bytes;
    set.insert(set.end(), one.begin(), one.end());

    const disk_view v = run_view(set, {});
    ASSERT_EQ(v.result.refusal, "");
    EXPECT_EQ(v.disks, 2u);
    EXPECT_EQ(v.format, "d88cpm");
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[0].listed.name, "A.TXT");
    EXPECT_EQ(v.files[0].pattern, "0:A.TXT");
    EXPECT_EQ(v.files[1].listed.bytes, 5120);
    const std::string listed = run_dir(set, {}, {}).text;
    EXPECT_TRUE(listed.ends_with(v.summary + "\n")) << listed;
    std::vector<int> kib_of(2, 0);
    for (const block_use& b : v.map.blocks)
        if (b.holder == block_holder::file) kib_of.at(static_cast<std::size_t>(b.file)) += default_format().blocksize / 1024;
    EXPECT_EQ(kib_of[0], v.files[0].listed.kib);
    EXPECT_EQ(kib_of[1], v.files[1].listed.kib);

    run_options second;
    second.disk = "2";
    EXPECT_TRUE(run_view(set, second).files.empty());
    second.disk = "3";
    EXPECT_EQ(run_view(set, second).result.refusal, "no disk 3 in image.d88");
    const std::vector<unsigned char> junk(1000, 0);
    EXPECT_EQ(run_view(junk, {}).result.refusal, "image.d88 is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT");
}

// A view names each disk of a set by its D88 name, and, refused where the disk could be several
// formats, names the formats that fit, in the order the refusal names them.
TEST(Runs, TheViewNamesTheDisksAndTheFormatsThatFit)
{
    // Header bytes 0-16: the disk's name, up to a NUL.
    std::vector<unsigned char> set = blank_disk();
    const std::string name = "SYSTEM DISK";
    std::copy(name.begin(), name.end(), set.begin());
    run_options x1;
    x1.format = "x1";
    const std::vector<unsigned char> blank_x1 = run_new(x1).bytes;
    set.insert(set.end(), blank_x1.begin(), blank_x1.end());

    const disk_view first = run_view(set, {});
    ASSERT_EQ(first.result.refusal, "");
    EXPECT_EQ(first.names, (std::vector<std::string>{"SYSTEM DISK", ""}));
    EXPECT_TRUE(first.fitting.empty());
    run_options second;
    second.disk = "2";
    const disk_view refused = run_view(set, second);
    EXPECT_EQ(refused.result.refusal, "image.d88 could be x1 or fm7: name one with -f");
    EXPECT_EQ(refused.names, first.names);
    EXPECT_EQ(refused.fitting, (std::vector<std::string>{"x1", "fm7"}));
    second.format = "x1";
    EXPECT_EQ(run_view(set, second).format, "x1");
    // A name of all 17 bytes is read whole; a file of no D88 header names nothing.
    std::vector<unsigned char> full = blank_disk();
    std::fill(full.begin(), full.begin() + 17, 'N');
    EXPECT_EQ(run_view(full, {}).names, std::vector<std::string>{std::string(17, 'N')});
    EXPECT_EQ(run_view(std::vector<unsigned char>(1000, 0), {}).names, std::vector<std::string>{""});
}

// Each problem imgcheck reports names the blocks it concerns: an entry's the directory block, a
// block two files claim that block, a damaged sector header the block its sector is part of.
TEST(Runs, CheckedProblemsMarkTheBlocksTheyConcern)
{
    const run_result stored =
        run_stow(blank_disk(), {{"a.txt", std::vector<unsigned char>(10, 'a')}, {"b.txt", std::vector<unsigned char>(5000, 'b')}}, {});
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    image im;
    im.bytes.assign(stored.bytes.begin(), stored.bytes.end());
    ASSERT_TRUE(open_image(im, im.bytes.size()));
    const catalog c = read_directory(im);
    ASSERT_EQ(c.files.size(), 2u);
    const int a_block = c.files[0].blocks.front();
    // B.TXT's second block is A.TXT's as well; the sector header of B's third block is of
    // another cylinder.
    std::vector<unsigned char> damaged = stored.bytes;
    unsigned char* b_entry = entry(im, 1);
    ASSERT_EQ(b_entry[1], 'B');
    damaged[static_cast<std::size_t>(b_entry - im.bytes.data()) + 16 + 1] = static_cast<unsigned char>(a_block);
    const int b_third = c.files[1].blocks.at(2);
    const std::uint32_t data = sector_offset_in(im, default_format().block_sector(b_third));
    damaged[data - sector_header_bytes] ^= 0x40;

    const marked_check m = run_marked_check(damaged, {});
    EXPECT_EQ(m.result.text, run_check(damaged, {}).text);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = m.result.text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(m.result.text.substr(at, end - at));
    ASSERT_EQ(m.blocks.size() + 1, lines.size()) << m.result.text;
    bool cylinder = false, twice = false;
    for (std::size_t i = 0; i < m.blocks.size(); ++i) {
        if (lines[i].find("cylinder") != std::string::npos) {
            cylinder = true;
            EXPECT_EQ(m.blocks[i], std::vector<int>{b_third}) << lines[i];
        }
        if (lines[i].find("block " + std::to_string(a_block)) != std::string::npos) {
            twice = true;
            EXPECT_EQ(m.blocks[i], std::vector<int>{a_block}) << lines[i];
        }
    }
    EXPECT_TRUE(cylinder && twice) << m.result.text;
}

// imgattr's and imgren's runs on disk 2 of a set: the other disks keep every byte, the listing
// shows the change, and refusals are the programs' lines.
TEST(Runs, AttributesAndNamesChangeOnlyTheirDisk)
{
    const std::vector<unsigned char> one = blank_disk();
    std::vector<unsigned char> set = one;
    set.insert(set.end(), one.begin(), one.end());
    set.insert(set.end(), one.begin(), one.end());
    run_options o;
    o.disk = "2";
    const run_result stored = run_stow(set, {{"a.txt", std::vector<unsigned char>(1000, 'a')}, {"b.txt", {}}}, o);
    ASSERT_EQ(stored.status, 0) << stored.refusal;

    const run_result changed = run_attr(stored.bytes, "r13m3", {"a.txt"}, o);
    ASSERT_EQ(changed.status, 0) << changed.refusal;
    const run_result renamed = run_ren(changed.bytes, "a.txt", "4:c.com", o);
    ASSERT_EQ(renamed.status, 0) << renamed.refusal;
    ASSERT_EQ(renamed.bytes.size(), set.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), renamed.bytes.begin()));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), renamed.bytes.end() - static_cast<long>(one.size())));
    const std::string listed = run_dir(renamed.bytes, {"*:*"}, o).text;
    EXPECT_TRUE(listed.starts_with(" 0:B.TXT             128    2K\n 4:C.COM            1024    2K R/O F1\n")) << listed;

    EXPECT_EQ(run_attr(stored.bytes, "rx", {"a.txt"}, o).refusal, "bad attributes rx");
    EXPECT_EQ(run_attr(stored.bytes, "r", {"a.txt", "z.txt"}, o).refusal, "no file z.txt");
    EXPECT_EQ(run_ren(stored.bytes, "z.txt", "y.txt", o).refusal, "no file z.txt");
    EXPECT_EQ(run_ren(stored.bytes, "*.txt", "y.txt", o).refusal, "more than one file *.txt");
    EXPECT_EQ(run_ren(stored.bytes, "a.txt", "B.TXT", o).refusal, "file exists B.TXT");
    EXPECT_EQ(run_ren(stored.bytes, "a.txt", "b?.txt", o).refusal, "bad name b?.txt");
    EXPECT_EQ(run_ren(stored.bytes, "a.txt", "b.txt", {}).refusal, "no file a.txt");
}

// The library's attr, as imgattr: read-only and F1 on a file's third entry, not its first, are
// kept when another attribute is set, and go into every entry.
TEST(Runs, AttributesKeepTheBitsOfEveryEntry)
{
    const run_result stored = run_stow(blank_disk(), {{"big.bin", std::vector<unsigned char>(70000, 'b')}}, {});
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    image im;
    std::copy(stored.bytes.begin(), stored.bytes.end(), im.bytes.begin());
    ASSERT_TRUE(open_image(im, stored.bytes.size()));
    const file big = read_directory(im).files.at(0);
    ASSERT_EQ(big.entries.size(), 3u);
    unsigned char* last = entry(im, big.entries.back());
    last[entry_name] |= 0x80;
    last[entry_ext + attribute_read_only] |= 0x80;
    const std::vector<unsigned char> marked(im.bytes.begin(), im.bytes.begin() + static_cast<long>(im.size));
    const std::string before = " 0:BIG.BIN         70016   70K R/O F1\n", after = " 0:BIG.BIN         70016   70K R/O ARC F1\n";
    EXPECT_EQ(run_dir(marked, {"big.bin"}, {}).text.substr(0, before.size()), before);
    const run_result changed = run_attr(marked, "a", {"big.bin"}, {});
    ASSERT_EQ(changed.status, 0) << changed.refusal;
    EXPECT_EQ(run_dir(changed.bytes, {"big.bin"}, {}).text.substr(0, after.size()), after);
    std::copy(changed.bytes.begin(), changed.bytes.end(), im.bytes.begin());
    ASSERT_TRUE(open_image(im, changed.bytes.size()));
    for (const int e : big.entries) EXPECT_EQ(entry(im, e)[entry_name] >> 7, 1) << "entry " << e;
}

// imgdir -l and -c in the library: a file stored on a disk with time stamps has none from the
// library's store (no host time: zero, no date), so its date fields are blank; a stamp put in its
// slot shows in the listing, the update time with `dated`, the creation time with `creation`.
TEST(Runs, DirListsDatesWhereTheDiskKeepsThem)
{
    const format_result p2 = parse_format("diskdef p\n seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 64\n"
                                          " boottrk 4\n os p2dos\n d88:cylinders 40\n d88:heads 2\n d88:sectors 16\nend\n",
                                          "p");
    ASSERT_EQ(p2.status, format_status::ok) << p2.reason;
    made_image made = new_disk(p2.value, nullptr, 0, "");
    date_new_disk(p2.value, made.bytes.data(), true, std::nullopt, std::nullopt);
    run_options o;
    o.format = "p";
    o.diskdefs = "diskdef p\n seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 64\n boottrk 4\n os p2dos\n"
                 " d88:cylinders 40\n d88:heads 2\n d88:sectors 16\nend\n";
    const run_result stored = run_stow(made.bytes, {{"a.txt", std::vector<unsigned char>(10, 'a')}}, o);
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    const std::string plain = run_dir(stored.bytes, {}, o).text;
    o.dated = true;
    EXPECT_EQ(run_dir(stored.bytes, {}, o).text, plain);  // a blank date field, and no spaces at the end

    // The stamps entry of entries 0 to 2, entry 3, with the file's stamps in its first slot.
    const stamp_pair stamps = make_stamps(moment{1984, 3, 5, 6, 7}, moment{2001, 9, 8, 23, 0});
    unsigned char e[32];
    std::fill(std::begin(e), std::end(e), 0xE5);
    e[0] = 0x21;
    std::copy(stamps.begin(), stamps.end(), e + 1);
    std::vector<unsigned char> changed = stored.bytes;
    copy_to_frame(p2.value.shape, changed.data(), p2.value.sector_offset(p2.value.system_sectors) + 3 * 32, e, sizeof e);
    EXPECT_EQ(run_dir(changed, {}, o).text.substr(0, 49), " 0:A.TXT             128    2K  2001-09-08 23:00\n");
    o.creation = true;
    EXPECT_EQ(run_dir(changed, {}, o).text.substr(0, 49), " 0:A.TXT             128    2K  1984-03-05 06:07\n");

    // The dates are those of the files the listing's one selection picked, the directory read
    // once: no file picked, no dated line, whatever the directory holds.
    image im;
    std::copy(changed.begin(), changed.end(), im.bytes.begin());
    ASSERT_TRUE(open_image(im, changed.size(), p2.value));
    const catalog c = read_directory(im);
    const char* pattern = "*.txt";
    const selection picked = select_files(c, &pattern, 1);
    const listing l = list_selected(im, c, picked);
    EXPECT_EQ(dated_listing_text(im, l, picked.files, true), run_dir(changed, {"*.txt"}, o).text);
    EXPECT_EQ(dated_listing_text(im, l, {}, true), summary_line(l) + "\n");
}

// Each program is its run: the program on files and its run over the same bytes in memory give
// the same status, lines and bytes, refusals included. A program that did any of its work
// outside its run would differ here from what the page and these tests get.
namespace {

struct program_case {
    const char* name;
    std::vector<std::string> args;  // after the program, as its command line has them
    std::function<disk::run_result(memory_world&, run_options&)> run;
    run_options options;   // as the program's main makes them of `args`
    const char* writes = nullptr;  // the output it writes, where it writes one ("" for a folder)
    bool on_stdout = false;  // imgforge and imgstow refuse on standard output
};

}  // namespace

TEST(Runs, EachProgramIsItsRunOverMemory)
{
    const test::bytes image = test::fresh_image();
    const test::bytes boot = test::pattern(700, 3), host = test::pattern(3000, 4);
    const auto o = [](std::string name, std::string output, auto&&... set) {
        run_options r;
        r.name = std::move(name);
        r.output = std::move(output);
        (set(r), ...);
        return r;
    };
    const auto disk = [](const char* n) { return [n](run_options& r) { r.disk = n; }; };
    const auto format = [](const char* n) { return [n](run_options& r) { r.format = n; }; };
    const std::vector<program_case> cases = {
        {"imgdir", {"img.d88"}, [](memory_world& w, run_options& r) { return run_dir(w, {}, r); }, o("img.d88", "")},
        {"imgdir", {"-m", "img.d88", "*.com"}, [](memory_world& w, run_options& r) { return run_dir(w, {"*.com"}, r); },
         o("img.d88", "", [](run_options& r) { r.map = true; })},
        {"imgdir", {"img.d88", "nosuch.txt"}, [](memory_world& w, run_options& r) { return run_dir(w, {"nosuch.txt"}, r); },
         o("img.d88", "")},
        {"imgdir", {"-d", "0", "img.d88"}, [](memory_world& w, run_options& r) { return run_dir(w, {}, r); },
         o("img.d88", "", disk("0"))},
        {"imgdir", {"-f", "x1", "img.d88"}, [](memory_world& w, run_options& r) { return run_dir(w, {}, r); },
         o("img.d88", "", format("x1"))},
        {"imgcheck", {"img.d88"}, [](memory_world& w, run_options& r) { return run_check(w, r); }, o("img.d88", "")},
        {"imgcheck", {"-d", "2", "img.d88"}, [](memory_world& w, run_options& r) { return run_check(w, r); },
         o("img.d88", "", disk("2"))},
        {"imgfetch", {"img.d88", "*.com", "-"}, [](memory_world& w, run_options& r) { return run_fetch(w, {"*.com"}, r); },
         o("img.d88", "-")},
        {"imgfetch", {"img.d88", "*.com", "out"}, [](memory_world& w, run_options& r) { return run_fetch(w, {"*.com"}, r); },
         o("img.d88", "out"), ""},
        {"imgstow", {"img.d88", "host.bin", "boot.bin", "out.d88"},
         [](memory_world& w, run_options& r) { return run_stow(w, {"host.bin", "boot.bin"}, r); }, o("img.d88", "out.d88"),
         "out.d88", true},
        {"imgstow", {"img.d88", "nosuch.bin", "out.d88"},
         [](memory_world& w, run_options& r) { return run_stow(w, {"nosuch.bin"}, r); }, o("img.d88", "out.d88"), "out.d88", true},
        {"imgerase", {"img.d88", "width.com", "out.d88"},
         [](memory_world& w, run_options& r) { return run_erase(w, {"width.com"}, r); }, o("img.d88", "out.d88"), "out.d88"},
        {"imgattr", {"img.d88", "rs", "width.com", "out.d88"},
         [](memory_world& w, run_options& r) { return run_attr(w, "rs", {"width.com"}, r); }, o("img.d88", "out.d88"), "out.d88"},
        {"imgren", {"img.d88", "width.com", "3:w.com", "out.d88"},
         [](memory_world& w, run_options& r) { return run_ren(w, "width.com", "3:w.com", r); }, o("img.d88", "out.d88"),
         "out.d88"},
        {"imgnew", {"-n", "TITLE", "-b", "boot.bin", "-L", "mine", "out.d88"},
         [](memory_world& w, run_options& r) { return run_new(w, r); },
         o("", "out.d88", [](run_options& r) { r.title = "TITLE"; r.boot = "boot.bin"; r.label = "mine"; }), "out.d88"},
        {"imgnew", {"-f", "x1", "-t", "out.d88"}, [](memory_world& w, run_options& r) { return run_new(w, r); },
         o("", "out.d88", format("x1"), [](run_options& r) { r.stamped = true; }), "out.d88"},
        {"imgraw", {"img.d88", "out.img"}, [](memory_world& w, run_options& r) { return run_to_raw(w, r); },
         o("img.d88", "out.img"), "out.img"},
        {"imgraw", {"-r", "img.d88", "out.d88"}, [](memory_world& w, run_options& r) { return run_from_raw(w, r); },
         o("img.d88", "out.d88"), "out.d88"},
        {"imgforge", {}, [](memory_world& w, run_options&) { return run_forge(w); }, o("", ""), "cpm.d88", true},
        {"imgconv", {"img.d88", "out.dsk"}, [](memory_world& w, run_options& r) { return run_conv(w, {"img.d88"}, r); },
         o("img.d88", "out.dsk"), "out.dsk"},
        {"imgconv", {"-t", "imd", "img.d88", "out"}, [](memory_world& w, run_options& r) { return run_conv(w, {"img.d88"}, r); },
         o("img.d88", "out", [](run_options& r) { r.container = "imd"; }), "out"},
    };
    for (const program_case& c : cases) {
        std::string line = c.name;
        for (const std::string& a : c.args) line.append(" ").append(a);
        SCOPED_TRACE(line);
        test::temp_dir dir;
        const std::vector<std::pair<std::string, test::bytes>> files = {
            {"img.d88", image}, {"host.bin", host}, {"boot.bin", boot}, {"mybootsr.bin", test::pattern(300, 1)},
            {"cpm.bin", test::pattern(4096, 2)}, {"mybiossr.bin", test::pattern(1000, 3)}, {"width.com", test::pattern(100, 4)}};
        for (const auto& [name, data] : files) test::write_file(dir / name, data);
        if (c.writes && !*c.writes) std::filesystem::create_directory(dir / "out");
        std::string command = test::program(c.name);
        for (const std::string& a : c.args) command.append(" ").append(test::quote(a));
        const test::streams_result program = test::run_apart(dir.path(), command);

        std::vector<memory_world::host_file> held;
        for (const auto& [name, data] : files) held.push_back({name, data});
        memory_world w(image, std::nullopt, held, host::local_moment(std::time(nullptr)));
        run_options options = c.options;
        const disk::run_result r = c.run(w, options);

        EXPECT_EQ(r.status, program.status);
        std::string said = program.err;
        std::string printed = program.out;
        if (c.on_stdout) std::swap(said, printed);
        if (!c.on_stdout || r.status == 0) {
            std::string told;
            for (const std::string& m : w.said()) told += m + "\n";
            if (!r.refusal.empty()) told += r.refusal + "\n";
            EXPECT_EQ(told, said);
            // Standard output: the run's text, or what it wrote there.
            const std::string out = r.text.empty() && options.output == "-"
                                        ? std::string(w.output().begin(), w.output().end())
                                        : r.text;
            EXPECT_EQ(out, printed);
        } else {
            EXPECT_EQ(r.refusal + "\n", said);
        }
        if (!c.writes || r.status != 0) continue;
        if (!*c.writes) {
            ASSERT_EQ(w.files().size(), 1u);
            EXPECT_EQ(w.files()[0].name, "out/width.com");
            EXPECT_TRUE(test::same(test::bytes(w.files()[0].data.begin(), w.files()[0].data.end()), test::read_file(dir / "out/width.com")));
            continue;
        }
        test::bytes made(w.output().begin(), w.output().end());
        test::bytes written = test::read_file(dir / c.writes);
        if (options.stamped) {
            // The label's stamps are the time each was made: the same but for that.
            ASSERT_EQ(made.size(), written.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < made.size(); ++i) differ += made[i] != written[i];
            EXPECT_LE(differ, 4u);
            continue;
        }
        EXPECT_TRUE(test::same(made, written));
    }
}
