#include <gtest/gtest.h>

#include <memory>

#include "default_disk.h"
#include "adder_support.h"
#include "stow.h"
#include "support.h"

using test::bytes;
using stow::outcome;

namespace {

const bytes& fresh() { return test::fresh_image(); }

std::unique_ptr<stow::state> load(const bytes& image, bool good = true) { return test::loaded(image, good); }

disk::cpm_name name(const char* eleven)
{
    disk::cpm_name n;
    std::copy_n(eleven, n.size(), n.begin());
    return n;
}

unsigned char* entry(bytes& image, int i) { return &image[disk::entry_position(disk::track_offset(disk::directory_track * 2), i)]; }
const unsigned char* entry(const stow::state& s, int i)
{
    return disk::entry(s.image, i);
}

// Sets entry i of an image to user `user`, name `eleven` and the blocks listed.
void put_entry(bytes& image, int i, unsigned char user, const char* eleven, std::vector<int> blocks)
{
    unsigned char* e = entry(image, i);
    std::fill(e, e + 32, 0);
    e[0] = user;
    std::copy_n(eleven, 11, e + 1);
    for (std::size_t j = 0; j < blocks.size(); ++j) e[16 + j] = static_cast<unsigned char>(blocks[j]);
}

struct entry_row {
    int index, ex, rc;
    std::vector<int> blocks;
};

std::vector<int> range(int first, int count)
{
    std::vector<int> r;
    for (int i = 0; i < count; ++i) r.push_back(first + i);
    return r;
}

void expect_entry(const stow::state& s, const disk::cpm_name& n, const entry_row& row)
{
    SCOPED_TRACE("entry " + std::to_string(row.index));
    const unsigned char* e = entry(s, row.index);
    EXPECT_EQ(e[0], 0);
    EXPECT_TRUE(std::equal(n.begin(), n.end(), e + 1));
    EXPECT_EQ(e[12], row.ex);
    EXPECT_EQ(e[13], 0);
    EXPECT_EQ(e[14], 0);
    EXPECT_EQ(e[15], row.rc);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(e[16 + j], j < static_cast<int>(row.blocks.size()) ? row.blocks[j] : 0) << "slot " << j;
}

// What a CP/M reader gets back for a file of `size` bytes: an empty file reads as one zero record.
bytes as_read(const bytes& data)
{
    return data.empty() ? bytes(128, 0) : test::padded_to_records(data);
}

void expect_reads_back(const stow::state& s, const disk::cpm_name& n, const bytes& data)
{
    const auto got = test::read_back(s, n);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(test::same(*got, as_read(data)));
}

}  // namespace

TEST(Scan, FreshImage)
{
    const auto s = load(fresh());
    for (int b = 0; b < disk::blocks; ++b) EXPECT_EQ(s->used[b], b <= 2) << "block " << b;
    EXPECT_EQ(s->free_entry, 1);
    EXPECT_EQ(s->next_block, 2);
}

// Deleted entries mark nothing, zero bytes mark nothing, bytes past 154 name no block, any first
// byte but 0xE5 is in use, and only track 2 is directory.
TEST(Scan, MarksOnlyBlocksOfEntriesInUse)
{
    bytes image = fresh();
    put_entry(image, 1, 0xE5, "OLD     TXT", {5, 6});
    put_entry(image, 2, 0x00, "A       TXT", {0, 7, 0, 200, 155, 154});
    put_entry(image, 3, 0x1F, "\x01\x02garbage!!", {9});
    put_entry(image, 4, 0xE5, "FREE       ", {11});
    // Track 3 sector 9 (block 3) holds bytes that look like an entry.
    unsigned char* fake = &image[disk::sector_data(disk::track_offset(6), 9)];
    std::fill(fake, fake + 32, 0);
    fake[16] = 12;
    const auto s = load(image);
    for (int b = 0; b < disk::blocks; ++b) {
        const bool expected = b <= 2 || b == 7 || b == 154 || b == 9;
        EXPECT_EQ(s->used[b], expected) << "block " << b;
    }
    EXPECT_EQ(s->free_entry, 1);
}

// Entries, blocks and EX/RC of a file stored on a fresh image: the first free entry and blocks
// from 3 on; the last block's tail is zero.
TEST(Store, ExtentsRecordsAndBlocks)
{
    const struct { long size; std::vector<entry_row> entries; } rows[] = {
        {0, {{1, 0, 1, {3}}}},
        {1, {{1, 0, 1, {3}}}},
        {128, {{1, 0, 1, {3}}}},
        {129, {{1, 0, 2, {3}}}},
        {2049, {{1, 0, 17, {3, 4}}}},
        {16384, {{1, 1, 0, range(3, 8)}}},
        {32640, {{1, 1, 127, range(3, 16)}}},
        {32641, {{1, 1, 128, range(3, 16)}}},
        {32768, {{1, 1, 128, range(3, 16)}}},
        {32769, {{1, 1, 128, range(3, 16)}, {2, 2, 1, {19}}}},
        {100000, {{1, 1, 128, range(3, 16)}, {2, 3, 128, range(19, 16)}, {3, 5, 128, range(35, 16)},
                  {4, 6, 14, {51}}}},
    };
    const disk::cpm_name n = name("FILE    BIN");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes");
        const auto s = load(fresh());
        const bytes data = test::pattern(row.size, 5);
        ASSERT_EQ(stow::store(*s, n, data.data(), row.size), outcome::ok);
        for (const entry_row& e : row.entries) expect_entry(*s, n, e);
        EXPECT_EQ(entry(*s, static_cast<int>(row.entries.size()) + 1)[0], 0xE5);
        expect_reads_back(*s, n, data);
        // The last block is zero past the end of the data.
        const long end = row.size == 0 ? 0 : (row.size - 1) % 2048 + 1;
        disk::sector_address at = disk::block_start(row.entries.back().blocks.back());
        for (int i = 0; i < 8; ++i, disk::next(at)) {
            const unsigned char* sector = disk::sector(s->image, at);
            for (int b = std::max<long>(end - i * 256, 0); b < 256; ++b) ASSERT_EQ(sector[b], 0) << i * 256 + b;
        }
    }
}

TEST(Store, CursorsCarryAcrossFiles)
{
    const auto s = load(fresh());
    const struct { const char* path; long size; std::vector<entry_row> entries; } files[] = {
        {"a.com", 1, {{1, 0, 1, {3}}}},
        {"b.dat", 32769, {{2, 1, 128, range(4, 16)}, {3, 2, 1, {20}}}},
        {"z", 0, {{4, 0, 1, {21}}}},
        {"d.txt", 2049, {{5, 0, 17, {22, 23}}}},
    };
    for (const auto& f : files) {
        const bytes data = test::pattern(f.size, 6);
        ASSERT_EQ(stow::store(*s, stow::name_of(f.path), data.data(), f.size), outcome::ok) << f.path;
    }
    for (const auto& f : files) {
        for (const entry_row& e : f.entries) expect_entry(*s, stow::name_of(f.path), e);
        expect_reads_back(*s, stow::name_of(f.path), test::pattern(f.size, 6));
    }
}

TEST(Store, ReusesDeletedEntriesAndBlocks)
{
    bytes image = fresh();
    put_entry(image, 1, 0xE5, "GONE    TXT", {5, 6, 8});
    put_entry(image, 2, 0x00, "KEPT    TXT", {7, 9});
    const bytes kept(entry(image, 2), entry(image, 2) + 32);
    const auto s = load(image);
    const disk::cpm_name n = name("NEW     TXT");
    const bytes data = test::pattern(12000, 7);
    ASSERT_EQ(stow::store(*s, n, data.data(), 12000), outcome::ok);
    expect_entry(*s, n, {1, 0, 94, {3, 4, 5, 6, 8, 10}});
    EXPECT_EQ(bytes(entry(*s, 2), entry(*s, 2) + 32), kept);
    expect_reads_back(*s, n, data);
}

TEST(Store, FillsTheDiskExactlyAndNotOneByteMore)
{
    const bytes data = test::pattern(311297, 8);
    {
        const auto s = load(fresh());
        const disk::cpm_name n = name("ALL     BIN");
        ASSERT_EQ(stow::store(*s, n, data.data(), 311296), outcome::ok);
        for (int k = 0; k < 9; ++k) expect_entry(*s, n, {1 + k, 2 * k + 1, 128, range(3 + 16 * k, 16)});
        expect_entry(*s, n, {10, 19, 0, range(147, 8)});
        expect_reads_back(*s, n, bytes(data.begin(), data.end() - 1));
        EXPECT_EQ(stow::store(*s, name("EMPTY      "), data.data(), 0), outcome::disk_no_space);
    }
    const auto s = load(fresh());
    EXPECT_EQ(stow::store(*s, name("ALL     BIN"), data.data(), 311297), outcome::disk_no_space);
}

// A name clashes with an entry of user 0 whose name and extension match, attributes and case
// aside: no pattern could pick either file alone.
TEST(Store, RefusesANameInUse)
{
    // The directory holds one entry like this; DUP.COM is stored.
    const struct { const char* what; unsigned char user; const char* eleven; outcome expected; } rows[] = {
        {"same name", 0, "DUP     COM", outcome::file_exists},
        {"attribute bits set", 0, "DUP     \xC3\xCF\xCD", outcome::file_exists},
        {"lower case, from another system", 0, "dup     com", outcome::file_exists},
        {"mixed case and attribute bits", 0, "Dup     \xE3Om", outcome::file_exists},
        {"deleted entry", 0xE5, "DUP     COM", outcome::ok},
        {"other user", 1, "DUP     COM", outcome::ok},
        {"other extension", 0, "DUP     CON", outcome::ok},
    };
    const bytes data = test::pattern(10, 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bytes image = fresh();
        put_entry(image, 1, row.user, row.eleven, {});
        const auto s = load(image);
        EXPECT_EQ(stow::store(*s, name("DUP     COM"), data.data(), 10), row.expected);
    }
    // A file stored earlier in the same run counts.
    const auto s = load(fresh());
    ASSERT_EQ(stow::store(*s, name("TWICE      "), data.data(), 10), outcome::ok);
    EXPECT_EQ(stow::store(*s, name("TWICE      "), data.data(), 10), outcome::file_exists);
}

// No entry is ever taken outside track 2, however much beyond it looks free.
TEST(Store, DirectoryFull)
{
    bytes image = fresh();
    for (int i = 1; i < 127; ++i) put_entry(image, i, 1, "USED       ", {});
    // Block 2 right after the directory looks like free entries.
    unsigned char* beyond = &image[disk::sector_data(disk::track_offset(6), 1)];
    std::fill(beyond, beyond + 256, 0xE5);
    const bytes data = test::pattern(32769, 2);
    {
        const auto s = load(image);
        EXPECT_EQ(stow::store(*s, name("ONE     BIN"), data.data(), 32768), outcome::ok);
        expect_entry(*s, name("ONE     BIN"), {127, 1, 128, range(3, 16)});
        EXPECT_EQ(stow::store(*s, name("TWO     BIN"), data.data(), 0), outcome::directory_full);
        EXPECT_TRUE(std::all_of(beyond, beyond + 256, [](unsigned char b) { return b == 0xE5; }));
    }
    const auto s = load(image);
    EXPECT_EQ(stow::store(*s, name("TWO     BIN"), data.data(), 32769), outcome::directory_full);

    put_entry(image, 127, 1, "USED       ", {});
    const auto full = load(image);
    EXPECT_EQ(full->free_entry, 128);
    const auto before = full->image.bytes;
    EXPECT_EQ(stow::store(*full, name("ONE     BIN"), data.data(), 1), outcome::directory_full);
    EXPECT_TRUE(full->image.bytes == before);
}

// Every truncated length is refused, and so is a track table that would put a file or the
// directory outside the image, into its header, or over another track.
TEST(Image, RefusesShortImagesAndUnsoundTrackTables)
{
    for (const std::size_t size : {0u, 1u, 687u, 688u, 9408u, 348847u})
        load(bytes(fresh().begin(), fresh().begin() + size), false);

    auto with_entry = [](int index, std::uint32_t value) {
        bytes image = fresh();
        for (int b = 0; b < 4; ++b) image[32 + 4 * index + b] = value >> (8 * b) & 0xFF;
        return image;
    };
    const struct { const char* what; bytes image; } bad[] = {
        {"directory track absent", with_entry(4, 0)},
        {"track in the header", with_entry(10, 687)},
        {"track past the end", with_entry(158, 348848 - 4352 + 1)},
        {"huge entry", with_entry(100, 0xFFFFFFF0u)},
        {"two tracks at one place", with_entry(12, disk::track_offset(14))},
        {"tracks overlapping", with_entry(12, disk::track_offset(14) - 272)},
        {"file track over a system track", with_entry(6, disk::track_offset(0) + 16)},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.what);
        load(row.image, false);
    }
    // System tracks are never written, so an absent one, or two at one place, do no harm; and
    // tracks may lie in any order, the data going where the table says.
    load(with_entry(0, 0));
    load(with_entry(2, disk::track_offset(0)));
    bytes swapped = with_entry(6, disk::track_offset(8));
    for (int b = 0; b < 4; ++b) swapped[32 + 4 * 8 + b] = disk::track_offset(6) >> (8 * b) & 0xFF;
    const auto s = load(swapped);
    const bytes data = test::pattern(2048, 3);
    ASSERT_EQ(stow::store(*s, name("MOVED   BIN"), data.data(), 2048), outcome::ok);
    const long physical = disk::sector_data(disk::track_offset(8), 9);  // block 3 on track 3's new place
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 256, s->image.bytes.begin() + physical));
    expect_reads_back(*s, name("MOVED   BIN"), data);
}
