// Every program's work as the disk core's calls, in memory: the results the programs print or
// write, held against what the programs themselves make.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "adder_support.h"
#include "directory.h"
#include "support.h"
#include "work.h"
#include "writer.h"

using namespace disk;
using test::bytes;

namespace {

// The default inputs of imgforge, as support.h writes them.
std::vector<bytes> forge_inputs(const test::inputs& sizes = {})
{
    return {test::pattern(sizes.boot, 1), test::pattern(sizes.system, 2), test::pattern(sizes.bios, 3),
            test::pattern(sizes.program, 4)};
}

std::vector<std::span<const unsigned char>> spans(const std::vector<bytes>& files, std::size_t count)
{
    std::vector<std::span<const unsigned char>> given;
    for (std::size_t i = 0; i < count; ++i) given.emplace_back(files[i]);
    return given;
}

}  // namespace

TEST(Work, ForgeMakesWhatImgforgeWritesAndTellsTheFirstFileThatDoesNotFit)
{
    for (const test::inputs sizes : {test::inputs{}, test::inputs{0, 0, 0, 0}, test::inputs{8192, 0, 0, 313344}}) {
        const std::vector<bytes> files = forge_inputs(sizes);
        const forged_image made = forge_disk(spans(files, 4));
        ASSERT_EQ(made.status, forge_status::ok);
        EXPECT_TRUE(test::same(made.bytes, test::forged_image(sizes)));
    }
    // The system files share the system area, each from the sector after the one before.
    EXPECT_EQ(forge_disk(spans(forge_inputs({4097, 4096, 0, 1}), 4)).status, forge_status::system_full);
    EXPECT_EQ(forge_disk(spans(forge_inputs({0, 0, 0, 313345}), 4)).status, forge_status::disk_full);
    // Fewer files than four that fit: the caller could not read the next; one that does not fit
    // before it is still told.
    EXPECT_EQ(forge_disk(spans(forge_inputs(), 2)).status, forge_status::incomplete);
    EXPECT_EQ(forge_disk(spans(forge_inputs({8193, 0, 0, 0}), 1)).status, forge_status::system_full);
}

TEST(Work, StoreListFetchAndEraseGoThroughTheImageInMemory)
{
    auto s = test::loaded(test::fresh_image());
    const bytes a = test::pattern(5000, 7), text = {'h', 'i', '\r', '\n', 0x1A, 'x'};
    EXPECT_EQ(store_files(*s, {{"dir/a.bin", a}, {"notes.txt", text}}).status, stow::outcome::ok);
    const store_result again = store_files(*s, {{"new.bin", a}, {"A.BIN", a}});
    EXPECT_EQ(again.status, stow::outcome::file_exists);
    EXPECT_EQ(again.failed, 1u);

    const listing all = list_files(s->image, nullptr, 0);
    ASSERT_EQ(all.files.size(), 4u);  // WIDTH.COM, and those stored
    EXPECT_EQ(all.files[0].name, "A.BIN");
    EXPECT_EQ(all.files[0].bytes, 5120);
    EXPECT_EQ(all.files[0].kib, 6);  // three 2K blocks
    const char* none[] = {"nothing.*"};
    EXPECT_STREQ(list_files(s->image, none, 1).unmatched, "nothing.*");

    const catalog c = read_directory(s->image);
    const char* wanted[] = {"*.txt", "a.bin"};
    const fetch_plan plan = plan_fetch(s->image, c, wanted, 2);
    ASSERT_EQ(plan.status, fetch_status::ok);
    EXPECT_EQ(plan.host_names, (std::vector<std::string>{"a.bin", "notes.txt"}));
    std::vector<unsigned char> got;
    fetched_bytes(s->image, *plan.files[1], true, got);
    EXPECT_EQ(got, (std::vector<unsigned char>{'h', 'i', '\n'}));

    const char* doomed[] = {"a.bin"};
    EXPECT_EQ(erase_files(s->image, doomed, 1, false).status, erase_status::ok);
    EXPECT_EQ(list_files(s->image, nullptr, 0).files.size(), 3u);
    EXPECT_EQ(erase_files(s->image, doomed, 1, false).status, erase_status::no_file);
}

TEST(Work, HostNamesStayInTheFolder)
{
    const struct {
        cpm_name name;
        const char* host;
    } rows[] = {
        {{'R', 'E', 'A', 'D', ' ', ' ', ' ', ' ', 'M', 'E', ' '}, "read.me"},
        {{'.', '.', '/', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "___x"},
        {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'C', 'O', 'M'}, "_.com"},
        {{'A', '$', 0x01, ' ', ' ', ' ', ' ', ' ', '.', ' ', ' '}, "a$_._"},
    };
    for (const auto& row : rows) EXPECT_EQ(host_name(row.name), row.host) << row.host;
}

// Two files of one host name are refused on the second, the one that would overwrite.
TEST(Work, FirstRepeatedHostNameIsTheLaterOfThePair)
{
    using names = std::vector<std::string>;
    const struct {
        names given;
        std::size_t repeated;
    } rows[] = {
        {{}, 0}, {{"a.bin"}, 1}, {{"a.bin", "b.bin"}, 2}, {{"a.bin", "b.bin", "a.bin"}, 2},
        {{"a.bin", "b.bin", "b.bin", "a.bin"}, 2}, {{"a", "a.", "a"}, 2},
    };
    for (const auto& row : rows) EXPECT_EQ(first_repeated(row.given), row.repeated) << row.given.size();
}

// The room for imgstow's host files: each takes what is left, the one that fills it is cut, and
// none is taken after it, an empty file included.
TEST(Work, HostRoomCutsTheFileThatFillsIt)
{
    const bytes a = test::pattern(600, 1), b = test::pattern(600, 2), c;
    const std::pair<const char*, const bytes*> files[] = {{"a", &a}, {"b", &b}, {"c", &c}};
    host_room room(1000);
    for (const auto& [path, data] : files) {
        if (room.full()) break;
        room.take(path, *data);
    }
    ASSERT_EQ(room.files.size(), 2u);
    EXPECT_EQ(room.files[0].bytes.size(), 600u);
    EXPECT_EQ(room.files[1].path, "b");
    EXPECT_EQ(room.files[1].bytes.size(), 400u);
    EXPECT_EQ(room.files[1].bytes.data(), b.data());
    EXPECT_TRUE(room.full());

    // A disk with no file area takes no file at all.
    EXPECT_TRUE(host_room(0).full());
}

TEST(Work, RawOutAndInRoundTheDefaultDisk)
{
    auto s = test::loaded(test::fresh_image());
    const std::vector<unsigned char> raw = raw_out(s->image);
    EXPECT_TRUE(test::same(raw, test::raw(test::fresh_image())));
    const framed_image framed = raw_in(default_format(), raw.data(), raw.size());
    ASSERT_EQ(framed.status, raw_status::ok);
    EXPECT_TRUE(test::same(framed.bytes, test::fresh_image()));
    EXPECT_EQ(raw_in(default_format(), raw.data(), raw.size() - 1).status, raw_status::bad_length);
}

// Pieces back to back, as imgraw writes them.
bytes joined(const std::vector<std::span<const unsigned char>>& pieces)
{
    bytes all;
    for (const auto p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Work, RawPiecesAreTheBytesOfRawOutAndRawIn)
{
    auto s = test::loaded(test::fresh_image());
    EXPECT_TRUE(test::same(joined(raw_spans(s->image)), raw_out(s->image)));
    // Both lengths of a raw disk of a shape with fill after its first tracks, and the default disk's.
    for (const std::string name : {"qx10", "d88cpm"}) {
        const format& f = *std::find_if(builtin_formats().begin(), builtin_formats().end(),
                                        [&](const format& b) { return b.name == name; });
        const raw_lengths lengths = raw_lengths_of(f.shape);
        for (const std::size_t size : {lengths.view, lengths.without_fill}) {
            if (size == 0) continue;
            const bytes raw = test::pattern(size, 5);
            const framed_image whole = raw_in(f, raw.data(), raw.size());
            const framed_pieces pieces = raw_in_pieces(f, raw.data(), raw.size());
            ASSERT_EQ(whole.status, raw_status::ok) << name << " " << size;
            ASSERT_EQ(pieces.status, raw_status::ok) << name << " " << size;
            EXPECT_TRUE(test::same(joined(pieces.frame.pieces), whole.bytes)) << name << " " << size;
        }
        EXPECT_EQ(raw_in_pieces(f, nullptr, lengths.view + 1).status, raw_status::bad_length);
    }
}

TEST(Work, NewDiskRefusesABootFileLargerThanTheSystemArea)
{
    const format& f = default_format();
    const bytes boot(boot_room(f), 0x11), more(boot_room(f) + 1, 0x11);
    const made_image made = new_disk(f, boot.data(), boot.size(), "TITLE");
    ASSERT_EQ(made.status, new_status::ok);
    EXPECT_EQ(made.bytes.size(), static_cast<std::size_t>(image_bytes));
    EXPECT_EQ(made.bytes[0], 'T');
    EXPECT_EQ(new_disk(f, more.data(), more.size(), {}).status, new_status::system_full);
}

TEST(Work, BlockMapSaysWhatHoldsEachBlock)
{
    auto s = test::loaded(test::fresh_image());
    const bytes a = test::pattern(5000, 7);
    ASSERT_EQ(store_files(*s, {{"a.bin", a}}).status, stow::outcome::ok);
    // A sector of A.BIN's second block marked bad: the block is bad, its first is still A.BIN's.
    const catalog before = read_directory(s->image);
    const file& stored = before.files[0];
    ASSERT_EQ(display_name(stored.name), "A.BIN");
    const int second = stored.blocks[1];
    unsigned char* data = logical_sector(s->image, s->image.fmt.block_sector(second) + 3);
    data[head_status - sector_header_bytes] = 0xB0;
    ASSERT_TRUE(open_image(s->image, s->image.size));

    const catalog c = read_directory(s->image);
    const block_map map = map_blocks(s->image, c);
    ASSERT_EQ(map.blocks.size(), 156u);
    EXPECT_EQ(map.system_bytes, 8192);
    EXPECT_EQ(map.blocks[0].holder, block_holder::directory);
    EXPECT_EQ(map.blocks[1].holder, block_holder::directory);
    // WIDTH.COM's one block, then A.BIN's three.
    EXPECT_EQ(map.blocks[2].holder, block_holder::file);
    EXPECT_EQ(display_name(c.files[map.blocks[2].file].name), "WIDTH.COM");
    EXPECT_EQ(map.blocks[stored.blocks[0]].holder, block_holder::file);
    EXPECT_EQ(display_name(c.files[map.blocks[stored.blocks[0]].file].name), "A.BIN");
    EXPECT_EQ(map.blocks[second].holder, block_holder::bad_sector);
    EXPECT_EQ(map.blocks[second].file, map.blocks[stored.blocks[0]].file);
    EXPECT_EQ(map.blocks[stored.blocks[2]].holder, block_holder::file);
    EXPECT_EQ(map.blocks[stored.blocks[2] + 1].holder, block_holder::free);
    EXPECT_EQ(map.blocks[154].holder, block_holder::free);
    EXPECT_EQ(map.blocks[155].holder, block_holder::unusable);  // on the disk, never allocated

    // A block that a damaged file claims is damaged: here WIDTH.COM's entry given an RC above 128.
    entry(s->image, 0)[entry_rc] = 200;
    const catalog damaged = read_directory(s->image);
    EXPECT_EQ(map_blocks(s->image, damaged).blocks[2].holder, block_holder::damaged);
}
