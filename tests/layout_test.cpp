/*
 * Pins the arithmetic of the default disk to worked numbers: where tracks, sectors and blocks lie,
 * how a file size turns into directory entries, and which bytes an entry holds. The geometry tests
 * also set the computed offsets beside a frame fresh from write_frame, so that formulas and
 * written bytes cannot drift apart. The layout tests need no image.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "default_disk.h"
#include "support.h"
#include "writer.h"

using namespace disk;

namespace {

// The frame of a new default disk.
test::bytes written()
{
    std::vector<unsigned char> out;
    write_frame(default_format().shape, nullptr, out);
    return test::bytes(out.begin(), out.end());
}

}  // namespace

TEST(Geometry, NextStepsThroughTracksWithoutAnEndCheck)
{
    // The last row steps off the disk, whose tracks are 0 to 79, so a caller has to stop by its
    // own count.
    const struct { sector_address from, to; } rows[] = {
        {{0, 0, 1}, {0, 0, 2}}, {{0, 0, 16}, {1, 0, 1}}, {{2, 0, 16}, {3, 0, 1}}, {{79, 0, 16}, {80, 0, 1}},
    };
    for (const auto& row : rows) {
        sector_address at = row.from;
        next(at);
        EXPECT_EQ(at, row.to) << "after " << row.from.track << "/" << row.from.sector;
    }
}

TEST(Geometry, TrackTableAndSectorPositions)
{
    // Track t has slot 2t and the odd slots stay 0. Track 79 is slot 158: 688 + 79 * 4352 =
    // 344496, where 4352 is 16 records of 16 + 256 bytes.
    EXPECT_EQ(track_offset(0), 688u);
    EXPECT_EQ(track_offset(1), 0u);
    EXPECT_EQ(track_offset(2), 5040u);
    EXPECT_EQ(track_offset(158), 344496u);
    for (int i = 159; i < track_table_entries; ++i) EXPECT_EQ(track_offset(i), 0u) << i;
    EXPECT_EQ(sector_data(track_offset(4), 1), 9408);
    EXPECT_EQ(sector_data(track_offset(158), 16), image_bytes - sector_bytes);

    EXPECT_FALSE(track_inside(0));
    EXPECT_FALSE(track_inside(header_bytes - 1));
    EXPECT_TRUE(track_inside(header_bytes));
    EXPECT_TRUE(track_inside(image_bytes - track_bytes));
    EXPECT_FALSE(track_inside(image_bytes - track_bytes + 1));
    // A check that added the track length in 32 bits would wrap round here and accept the offset.
    EXPECT_FALSE(track_inside(0xFFFFFFFFu));
}

TEST(Geometry, HeaderBytes)
{
    const test::bytes h = written();
    // This has to stop the test, since the lines below index the frame at fixed offsets.
    ASSERT_EQ(h.size(), static_cast<std::size_t>(image_bytes));
    for (int i = 0; i < header_media; ++i) EXPECT_EQ(h[i], 0) << i;
    EXPECT_EQ(h[header_media], 0x10);
    EXPECT_EQ(get4(&h[header_size]), 348848u);
    for (int i = 0; i < track_table_entries; ++i) EXPECT_EQ(track_entry(h.data(), i), track_offset(i)) << i;
}

TEST(Geometry, SectorHeaderBytes)
{
    const test::bytes image = written();
    const long at = sector_data(track_offset(158), 16) - sector_header_bytes;
    const test::bytes h(image.begin() + at, image.begin() + at + sector_header_bytes);
    // Track, head, sector and size code come first, then the track's 16 sectors; the last two
    // bytes are the data size 0x0100 = 256, low byte first.
    EXPECT_EQ(h, (test::bytes{79, 0, 16, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}));
}

TEST(Layout, BlocksMapToEightSectorsOfOneTrack)
{
    // Block b starts on track 2 + b / 2, at sector 1 if b is even and 9 if odd: 153 gives track
    // 78, sector 9.
    const struct { int block; sector_address start; } rows[] = {
        {0, {2, 0, 1}}, {1, {2, 0, 9}}, {2, {3, 0, 1}}, {3, {3, 0, 9}}, {153, {78, 0, 9}}, {154, {79, 0, 1}},
    };
    for (const auto& row : rows) EXPECT_EQ(block_start(row.block), row.start) << "block " << row.block;
    for (int s = 1; s <= sectors_per_track; ++s) {
        EXPECT_EQ(block_first_sector(s), s == 1 || s == 9) << s;
        EXPECT_EQ(block_last_sector(s), s == 8 || s == 16) << s;
    }
}

// Entries, blocks and the last entry's EX and RC by file size; every earlier entry is full.
TEST(Layout, ExtentAndRecordCounts)
{
    // 100000 bytes are 782 records: three entries of 256, then 14 records with EX 6 and RC 14. An
    // empty file still takes one record and one block.
    const struct { long size, entries, blocks; int ex, rc; } rows[] = {
        {0, 1, 1, 0, 1},         {1, 1, 1, 0, 1},          {128, 1, 1, 0, 1},     {129, 1, 1, 0, 2},
        {2049, 1, 2, 0, 17},     {16384, 1, 8, 1, 0},      {32640, 1, 16, 1, 127}, {32641, 1, 16, 1, 128},
        {32768, 1, 16, 1, 128},  {32769, 2, 17, 2, 1},     {100000, 4, 49, 6, 14}, {313344, 10, 153, 19, 16},
    };
    for (const auto& row : rows) {
        const file_shape shape = shape_of(row.size);
        EXPECT_EQ(shape.entries, row.entries) << row.size;
        EXPECT_EQ(shape.blocks, row.blocks) << row.size;
        long blocks = 0;
        for (long k = 0; k < shape.entries; ++k) {
            const int n = entry_records(shape, k);
            blocks += entry_block_count(n);
            const extent e = extent_of(k, n);
            if (k + 1 < shape.entries)
                EXPECT_EQ(e, (extent{static_cast<int>(2 * k + 1), 128})) << row.size << " entry " << k;
            else
                EXPECT_EQ(e, (extent{row.ex, row.rc})) << row.size;
        }
        EXPECT_EQ(blocks, row.blocks) << row.size;
    }
    EXPECT_EQ(extent_of(3, 100), (extent{6, 100}));
    EXPECT_EQ(extent_of(3, 200), (extent{7, 72}));
}

TEST(Layout, FillEntry)
{
    const cpm_name name = {'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', 'C', 'O', 'M'};
    // 40 records at 16 to a block need three blocks, so the 0xAA numbers must not reach the entry.
    // The 0x55 fill exposes any byte left unwritten.
    const int numbers[16] = {7, 9, 11, 0xAA, 0xAA};
    unsigned char e[entry_bytes];
    std::fill(std::begin(e), std::end(e), 0x55);
    fill_entry(e, name, 1, 40, numbers);
    const test::bytes expected = {0,   'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', 'C', 'O', 'M', 2, 0, 0, 40,
                                  7,   9,   11,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0};
    EXPECT_EQ(test::bytes(std::begin(e), std::end(e)), expected);
}
