#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directory.h"
#include "reader.h"
#include "support.h"

using namespace disk;
using test::bytes;

namespace {

// A disk built by hand as raw sectors: the directory free, every block filled with bytes that
// differ from block to block, so that data read from the wrong block shows.
struct disk_builder {
    bytes raw;

    disk_builder() : raw(long{tracks} * sectors_per_track * sector_bytes)
    {
        for (int b = first_file_block; b < blocks; ++b) {
            const bytes data = test::pattern(block_bytes, static_cast<unsigned>(b));
            std::copy(data.begin(), data.end(), raw.begin() + block_at(b));
        }
        std::fill_n(raw.begin() + block_at(0), 2 * block_bytes, free_entry);
    }
    static long block_at(int b) { return long{disk_order(block_start(b))} * sector_bytes; }
    unsigned char* entry(int i) { return &raw[block_at(0) + long{i} * entry_bytes]; }

    // Writes entry i; `name` is the 11 name bytes.
    void put(int i, int user, const std::string& name, int ex, int s2, int rc, const std::vector<int>& numbers, int s1 = 0)
    {
        unsigned char* e = entry(i);
        std::fill(e, e + entry_bytes, 0);
        e[entry_user] = static_cast<unsigned char>(user);
        std::copy(name.begin(), name.end(), e + entry_name);
        e[entry_ex] = static_cast<unsigned char>(ex);
        e[entry_s1] = static_cast<unsigned char>(s1);
        e[entry_s2] = static_cast<unsigned char>(s2);
        e[entry_rc] = static_cast<unsigned char>(rc);
        std::copy(numbers.begin(), numbers.end(), e + entry_blocks);
    }

    // The contents of these blocks, one after another, cut to `size` bytes.
    bytes data(const std::vector<int>& numbers, long long size) const
    {
        bytes d;
        for (int b : numbers) d.insert(d.end(), raw.begin() + block_at(b), raw.begin() + block_at(b) + block_bytes);
        d.resize(static_cast<std::size_t>(size));
        return d;
    }

    std::unique_ptr<image> open() const
    {
        auto im = std::make_unique<image>();
        const bytes d88 = test::d88_from_raw(raw);
        std::copy(d88.begin(), d88.end(), im->bytes.begin());
        EXPECT_TRUE(open_image(*im, d88.size()));
        return im;
    }
};

std::vector<int> block_range(int from, int count)
{
    std::vector<int> numbers(count);
    for (int j = 0; j < count; ++j) numbers[j] = from + j;
    return numbers;
}

cpm_name name_of(const std::string& eleven)
{
    cpm_name n;
    std::copy_n(eleven.begin(), n.size(), n.begin());
    return n;
}

}  // namespace

// Entries gather into files by user and masked name, in entry-number order wherever they lie in
// the directory; files come sorted by user, then name bytes.
TEST(Directory, GroupsEntriesIntoFiles)
{
    disk_builder d;
    d.put(0, 0, "B       TXT", 2, 0, 3, {20});                      // entry 1 of B.TXT
    d.put(1, 3, "B       TXT", 0, 0, 1, {21});                      // another user's B.TXT
    d.put(2, 0, "A       COM", 0, 0, 1, {22});
    d.put(5, 0, "\xC2       TXT", 1, 0, 128, block_range(4, 16));  // entry 0, bit 7 set in its name
    const auto im = d.open();
    const catalog c = read_directory(*im);

    std::vector<std::string> labels;
    for (const file& f : c.files) labels.push_back(label(f));
    EXPECT_EQ(labels, (std::vector<std::string>{"0:A.COM", "0:B.TXT", "3:B.TXT"}));
    ASSERT_EQ(c.files.size(), 3u);
    const file& b = c.files[1];
    EXPECT_EQ(b.name, name_of("B       TXT"));
    EXPECT_EQ(b.entries, (std::vector<int>{5, 0}));
    std::vector<int> expected_blocks = block_range(4, 16);
    expected_blocks.push_back(20);
    EXPECT_EQ(std::vector<int>(b.blocks.begin(), b.blocks.end()), expected_blocks);
    EXPECT_EQ(b.records, 259);
    EXPECT_EQ(b.bytes, 259 * 128);
    EXPECT_EQ(b.damage, 0u);
    EXPECT_EQ(file_data(*im, b), d.data(expected_blocks, 259 * 128));
}

// The size comes from the entry with the highest number: 256 k + 128 (EX & 1) + RC records, and
// S1 of 1-127 the bytes of the last record; the data is that many bytes of the listed blocks.
TEST(Directory, SizesFromTheHighestEntry)
{
    const struct { int ex, s2, rc, s1; long long records, bytes; } rows[] = {
        {0, 0, 0, 0, 0, 0},             // an empty file: one entry, no record, no block
        {0, 0, 1, 0, 1, 128},           // S1 0: a whole record
        {0, 0, 1, 1, 1, 1},
        {0, 0, 1, 127, 1, 127},
        {0, 0, 1, 128, 1, 128},         // S1 above 127 is no byte count
        {0, 0, 1, 255, 1, 128},
        {0, 0, 17, 5, 17, 16 * 128 + 5},
        {0, 0, 128, 0, 128, 16384},
        {1, 0, 0, 0, 128, 16384},
        {1, 0, 127, 100, 255, 254 * 128 + 100},
        {1, 0, 128, 0, 256, 32768},
        {2, 0, 1, 1, 257, 32769},
        {3, 0, 128, 0, 512, 65536},
        {19, 0, 16, 0, 9 * 256 + 128 + 16, (9 * 256 + 144) * 128},  // a file that fills the disk
        {0, 1, 1, 0, 16 * 256 + 1, (16 * 256 + 1) * 128},           // S2 counts 32 logical extents
        {3, 1, 0, 0, 17 * 256 + 128, (17 * 256 + 128) * 128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("EX " + std::to_string(row.ex) + " S2 " + std::to_string(row.s2) + " RC " +
                     std::to_string(row.rc) + " S1 " + std::to_string(row.s1));
        disk_builder d;
        const int highest = (32 * row.s2 + row.ex) / 2;
        // Every lower entry is full; blocks run on from 2 and start again where the disk ends.
        std::vector<int> all;
        auto next_blocks = [&](int count) {
            std::vector<int> numbers;
            for (int j = 0; j < count; ++j) numbers.push_back(first_file_block + static_cast<int>(all.size() + j) % 153);
            all.insert(all.end(), numbers.begin(), numbers.end());
            return numbers;
        };
        for (int k = 0; k < highest; ++k) d.put(highest - k, 0, "DATA    BIN", (2 * k + 1) % 32, 2 * k / 32, 128, next_blocks(16));
        d.put(0, 0, "DATA    BIN", row.ex, row.s2, row.rc, next_blocks(entry_block_count((row.ex & 1) * 128 + row.rc)), row.s1);
        const auto im = d.open();
        const catalog c = read_directory(*im);
        ASSERT_EQ(c.files.size(), 1u);
        const file& f = c.files[0];
        EXPECT_EQ(f.damage, 0u);
        EXPECT_EQ(f.records, row.records);
        EXPECT_EQ(f.bytes, row.bytes);
        EXPECT_EQ(static_cast<int>(f.entries.size()), highest + 1);
        EXPECT_EQ(std::vector<int>(f.blocks.begin(), f.blocks.end()), all);
        EXPECT_TRUE(test::same(file_data(*im, f), d.data(all, row.bytes)));
    }
}

// Each kind of damage is found, alone, on a file of two entries; the cases next to each one are
// sound.
TEST(Directory, FindsEachKindOfDamage)
{
    using change = std::function<void(disk_builder&)>;
    const std::string name = "DATA    BIN";
    auto second = [&](int ex, int rc, const std::vector<int>& numbers) {
        return [=](disk_builder& d) { d.put(1, 0, name, ex, 0, rc, numbers); };
    };
    const struct { const char* what; change apply; unsigned damage; } rows[] = {
        {"sound", [](disk_builder&) {}, 0},
        {"block 1", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 1; }, bad_block},
        {"block 155, never allocated but on the disk", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 155; }, 0},
        {"block 156", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 156; }, bad_block},
        {"block 255", [](disk_builder& d) { d.entry(0)[entry_blocks + 7] = 255; }, bad_block},
        {"block 154", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 154; }, 0},
        {"block 2", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 2; }, 0},
        {"RC 129", second(2, 129, block_range(18, 9)), bad_record_count},
        {"RC 255 in a lower entry", [](disk_builder& d) { d.entry(0)[entry_rc] = 255; }, bad_record_count},
        {"RC 128", second(2, 128, block_range(18, 8)), 0},
        {"entry 0 missing", [](disk_builder& d) { d.entry(0)[entry_user] = free_entry; }, missing_entry},
        {"entry 1 missing below entry 2", second(4, 17, {18, 19}), missing_entry},
        {"entry 1 twice", [&](disk_builder& d) { d.put(7, 0, name, 2, 0, 17, {20, 21}); }, repeated_entry},
        {"entry 0 twice, EX even and odd", [&](disk_builder& d) { d.put(7, 0, name, 0, 0, 128, block_range(30, 16)); }, repeated_entry},
        {"a lower entry with 15 blocks", [](disk_builder& d) { d.entry(0)[entry_blocks + 15] = 0; }, too_few_blocks},
        {"the last entry a block short", [](disk_builder& d) { d.entry(1)[entry_blocks + 1] = 0; }, too_few_blocks},
        {"the last entry with a hole", [](disk_builder& d) { d.entry(1)[entry_blocks] = 0; }, too_few_blocks},
        {"the last entry just full", second(2, 16, {18}), 0},
        {"more blocks than records need", second(2, 1, {18, 19, 20}), 0},
        {"block 1 and RC 200", second(3, 200, {1}), bad_block | bad_record_count | too_few_blocks},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        disk_builder d;
        d.put(0, 0, name, 1, 0, 128, block_range(2, 16));
        d.put(1, 0, name, 2, 0, 17, {18, 19});
        row.apply(d);
        const catalog c = read_directory(*d.open());
        ASSERT_EQ(c.files.size(), 1u);
        EXPECT_EQ(c.files[0].damage, row.damage);
    }
}

// Attributes are bit 7 of the three extension bytes, whatever else the entry holds.
TEST(Directory, Attributes)
{
    const struct { const char* ext; bool read_only, system, archived; } rows[] = {
        {"COM", false, false, false},
        {"\xC3OM", true, false, false},
        {"C\xCFM", false, true, false},
        {"CO\xCD", false, false, true},
        {"\xC3\xCF\xCD", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ext);
        disk_builder d;
        d.put(0, 2, std::string("PROG    ") + row.ext, 0, 0, 1, {2});
        const catalog c = read_directory(*d.open());
        ASSERT_EQ(c.files.size(), 1u);
        EXPECT_EQ(label(c.files[0]), "2:PROG.COM");
        EXPECT_EQ(c.files[0].read_only, row.read_only);
        EXPECT_EQ(c.files[0].system, row.system);
        EXPECT_EQ(c.files[0].archived, row.archived);
    }
}

// 0xE5 entries are free even when they still name blocks; user bytes 16-31 are files of those
// users; 32-255 are neither files nor free, but their blocks are taken. Used counts the blocks
// that files name, once each; free the blocks 2-154 that no entry in use names.
TEST(Directory, FreeEntriesForeignEntriesAndCounts)
{
    disk_builder d;
    d.put(0, 0, "A          ", 0, 0, 17, {2, 3});
    d.put(1, 15, "B          ", 0, 0, 17, {3, 4});                // block 3 named twice
    d.put(2, 16, "USER16     ", 0, 0, 1, {10, 11});
    d.put(3, 0x20, "LABEL      ", 0, 0, 0, {12});
    d.put(4, 0xFF, "FF         ", 0, 0, 1, {13});
    d.put(5, 0, "BROKEN     ", 0, 0, 24, {1, 200, 14});          // damaged; block 14 still used
    d.put(6, free_entry, "ERASED     ", 0, 0, 1, {15, 16});      // erased: its blocks are free
    d.put(127, 1, "LAST       ", 0, 0, 1, {154});
    const auto im = d.open();
    const catalog c = read_directory(*im);

    std::vector<std::string> labels;
    for (const file& f : c.files) labels.push_back(label(f));
    EXPECT_EQ(labels, (std::vector<std::string>{"0:A", "0:BROKEN", "1:LAST", "15:B", "16:USER16"}));
    EXPECT_EQ(c.free_entries, 128 - 7);
    EXPECT_EQ(c.used_blocks, 7);  // 2, 3, 4, 10, 11, 14, 154
    EXPECT_EQ(c.free_blocks, 153 - 9);
    for (int b = 0; b < blocks; ++b) {
        const bool taken = b <= 4 || (b >= 10 && b <= 14) || b == 154;
        EXPECT_EQ(c.claimed[b], taken) << "block " << b;
    }
}

// The whole directory in use: 128 one-block files, sorted, no entry and few blocks left.
TEST(Directory, FullDirectory)
{
    disk_builder d;
    for (int i = 0; i < directory_entries; ++i) {
        std::string n = "F          ";
        n.replace(1, 3, std::to_string(900 - i));
        d.put(i, i % 16, n, 0, 0, 1, {2 + i});
    }
    const catalog c = read_directory(*d.open());
    ASSERT_EQ(c.files.size(), 128u);
    EXPECT_EQ(c.free_entries, 0);
    EXPECT_EQ(c.used_blocks, 128);
    EXPECT_EQ(c.free_blocks, 153 - 128);
    for (std::size_t i = 1; i < c.files.size(); ++i) {
        const file &a = c.files[i - 1], &b = c.files[i];
        EXPECT_TRUE(a.user < b.user || (a.user == b.user && a.name < b.name)) << label(a) << " before " << label(b);
    }
}

TEST(Patterns, MatchAsCpmDoes)
{
    const struct { const char* pattern; int user; const char* name; bool match; } rows[] = {
        {"WIDTH.COM", 0, "WIDTH   COM", true},
        {"width.Com", 0, "WIDTH   COM", true},
        {"WIDTH.COM", 0, "width   com", true},   // names written in lower case match too
        {"WIDTH.COM", 1, "WIDTH   COM", false},  // no user: user 0
        {"WIDTH.CO", 0, "WIDTH   COM", false},
        {"WIDT.COM", 0, "WIDTH   COM", false},
        {"1:WIDTH.COM", 1, "WIDTH   COM", true},
        {"1:WIDTH.COM", 0, "WIDTH   COM", false},
        {"15:*", 15, "X       Y  ", true},
        {"*:WIDTH.COM", 15, "WIDTH   COM", true},
        {"W?DTH.C?M", 0, "WIDTH   COM", true},
        {"W?DTH.COM", 0, "WDTH    COM", false},
        {"?", 0, "A          ", true},
        {"?", 0, "AB         ", false},
        {"A?.SYS", 0, "A\x01      SYS", true},  // '?' matches any byte
        {"????????.???", 0, "ABCDEFGHXYZ", true},
        {"WID*.COM", 0, "WIDTH   COM", true},
        {"WID*.C*", 0, "WIDTH   COM", true},
        {"*.COM", 0, "WIDTH   COM", true},
        {"*.COM", 0, "WIDTH   CMD", false},
        {"W*", 0, "WIDTH   COM", false},     // no dot: an empty extension
        {"W*", 0, "WIDTH      ", true},
        {"WIDTH", 0, "WIDTH      ", true},
        {"WIDTH.", 0, "WIDTH      ", true},
        {"WIDTH", 0, "WIDTH   COM", false},
        {"*", 0, "WIDTH   COM", true},       // "*" alone: every name
        {"*", 0, "README     ", true},
        {"*", 3, "README     ", false},
        {"0:*", 0, "WIDTH   COM", true},
        {"*:*", 7, "WIDTH   COM", true},
        {"*.", 0, "README     ", true},
        {"*.", 0, "WIDTH   COM", false},
        {"*.*", 0, "README     ", true},
        {"ABCDEFGH.XYZ", 0, "ABCDEFGHXYZ", true},
        {"ABCDEFGH*.XY*", 0, "ABCDEFGHXYZ", true},  // a '*' after a full part fills nothing
        // Not of the form: they match nothing, not even what a looser reading would give.
        {"16:*", 0, "WIDTH   COM", false},
        {"16:*", 15, "WIDTH   COM", false},
        {"99:WIDTH.COM", 0, "WIDTH   COM", false},
        {"-1:*", 0, "WIDTH   COM", false},
        {"1a:*", 0, "WIDTH   COM", false},
        {":WIDTH.COM", 0, "WIDTH   COM", false},
        {"A:WIDTH.COM", 0, "WIDTH   COM", false},
        {"1:2:WIDTH.COM", 2, "WIDTH   COM", false},
        {"a.b.c", 0, "A       B.C", false},
        {"ABCDEFGHI.XYZ", 0, "ABCDEFGHXYZ", false},
        {"ABC.XYZW", 0, "ABC     XYZ", false},
        {"ABCDEFGH?*", 0, "ABCDEFGH   ", false},
        {"AB*C.COM", 0, "ABXC    COM", false},  // nothing may follow a '*' in its part
        {"", 0, "           ", false},
        {".COM", 0, "        COM", false},
        {"1:", 1, "           ", false},
    };
    for (const auto& row : rows) {
        const file f{row.user, name_of(row.name), 1, 128, {2}, {0}, false, false, false, 0};
        EXPECT_EQ(matches(parse_pattern(row.pattern), f), row.match)
            << "\"" << row.pattern << "\" against " << label(f);
    }
}

TEST(DisplayName, ShowsPrintableBytesWithoutPadding)
{
    const struct { const char* name; const char* shown; } rows[] = {
        {"WIDTH   COM", "WIDTH.COM"},
        {"README     ", "README"},
        {"ABCDEFGHXYZ", "ABCDEFGH.XYZ"},
        {"A B     C D", "A B.C D"},  // only the padding goes
        {"        COM", ".COM"},
        {"           ", ""},
        {"A\x01\x7F     SYS", "A??.SYS"},
        {"~\x1F \x20    \x80  ", "~?.?"},
    };
    for (const auto& row : rows) EXPECT_EQ(display_name(name_of(row.name)), row.shown) << row.shown;
    const file f{15, name_of("NOTES   DOC"), 0, 0, {}, {}, false, false, false, 0};
    EXPECT_EQ(label(f), "15:NOTES.DOC");
}
