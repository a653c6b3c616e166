// What is on a disk is read as it is: the default disk's last block, sectors an image marks as
// bad, a last-record byte count out of range, and files of users 16 to 31; with cpmtools beside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "default_disk.h"
#include "support.h"

using namespace disk;
using test::bytes;

namespace {

long record_at(int track, int sector) { return track_offset(track * 2) + long{sector - 1} * sector_record_bytes; }
long entry_at(int i) { return entry_position(track_offset(directory_track * 2), i); }

// A directory entry of `user`: `records` records in the blocks listed.
void put_entry(bytes& image, int i, int user, const std::string& eleven, int records, const std::vector<int>& blocks)
{
    unsigned char* e = &image[entry_at(i)];
    std::fill(e, e + entry_bytes, 0);
    e[entry_user] = static_cast<unsigned char>(user);
    std::copy(eleven.begin(), eleven.end(), e + entry_name);
    e[entry_ex] = static_cast<unsigned char>(records > 128 ? 1 : 0);
    e[entry_rc] = static_cast<unsigned char>(records > 128 ? records - 128 : records);
    for (std::size_t j = 0; j < blocks.size(); ++j) e[entry_blocks + j] = static_cast<unsigned char>(blocks[j]);
}

struct ran {
    int status;
    std::string out, err;
};
ran in(const test::temp_dir& dir, const std::string& command)
{
    const test::streams_result r = test::run_apart(dir.path(), command);
    return {r.status, r.out, r.err};
}

}  // namespace

// cpmtools counts block 155 of the default disk and fills it; every reader reads it, while
// imgstow still never allocates it.
TEST(Trust, BlockOfTheDefaultDiskThatCpmtoolsFills)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    const std::string f = std::string(" -f ") + test::diskdef + " ";
    // Blocks 2-155: 154 blocks; one file of all of them.
    const bytes data = test::pattern(154 * 2048, 7);
    test::write_file(dir / "all", data);
    ASSERT_EQ(test::run(dir.path(), "mkfs.cpm" + f + "disk.img && cpmcp" + f + "disk.img all 0: 2>&1").status, 0);
    bytes raw = test::read_file(dir / "disk.img");
    raw.resize(raw_bytes, free_entry);
    test::write_file(dir / "disk.d88", test::d88_from_raw(raw));

    const ran listed = in(dir, test::program("imgdir") + " disk.d88");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, " 0:ALL            315392  308K\n1 file, 308K used, 0K free, 118 of 128 entries free\n");
    const ran fetched = in(dir, test::program("imgfetch") + " disk.d88 all -");
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_TRUE(test::same(bytes(fetched.out.begin(), fetched.out.end()), data));
    const ran checked = in(dir, test::program("imgcheck") + " disk.d88");
    EXPECT_EQ(checked.status, 0) << checked.out;
    // Erased, the file frees block 155 too; imgstow still stops at 154.
    ASSERT_EQ(in(dir, test::program("imgerase") + " disk.d88 all empty.d88").status, 0);
    EXPECT_EQ(in(dir, test::program("imgdir") + " empty.d88").out, "0 files, 0K used, 306K free, 128 of 128 entries free\n");
    test::write_file(dir / "big", test::pattern(153 * 2048 + 1, 3));
    const ran stowed = in(dir, test::imgstow() + " empty.d88 big out.d88");
    EXPECT_EQ(stowed.status, 1);
    EXPECT_EQ(stowed.out, "disk no space\n");
}

// A sector whose header has a deleted mark or an error status still holds what there is: its
// file is listed and fetched with a word about it; a sector written anew is sound again.
TEST(Trust, SectorsTheImageMarksAsBad)
{
    test::temp_dir dir;
    bytes image = test::fresh_image();  // WIDTH.COM in block 2
    put_entry(image, 1, 0, "MARKED  DAT", 16, {3});
    put_entry(image, 2, 3, "DELETED DAT", 16, {4});
    image[record_at(3, 9) + 8] = 0x10;  // block 3: track 3 sectors 9-16 (status)
    image[record_at(4, 2) + 7] = 0x10;  // block 4: track 4 sectors 1-8 (deleted mark)
    image[record_at(5, 1) + 8] = 0xB0;  // block 6, free: written by imgstow next
    image[record_at(directory_track, 1) + 8] = 0xA0;  // the directory's first sector
    test::write_file(dir / "disk.d88", image);

    const ran listed = in(dir, test::program("imgdir") + " -- disk.d88 '*:*'");
    EXPECT_EQ(listed.out,
              " 0:MARKED.DAT       2048    2K BAD-SECTOR\n"
              " 0:WIDTH.COM         128    2K\n"
              " 3:DELETED.DAT      2048    2K BAD-SECTOR\n"
              "3 files, 6K used, 300K free, 125 of 128 entries free\n");
    const ran fetched = in(dir, "mkdir out && " + test::program("imgfetch") + " disk.d88 '*:*' out");
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.err, "bad sector in 0:MARKED.DAT\nbad sector in 3:DELETED.DAT\n");
    EXPECT_EQ(test::read_file(dir / "out/marked.dat").size(), 2048u);

    // imgstow writes block 5 (track 4 sectors 9-16), then block 6; imgerase writes the directory.
    test::write_file(dir / "two", test::pattern(4000, 1));
    ASSERT_EQ(in(dir, test::imgstow() + " disk.d88 two stowed.d88").status, 0);
    const bytes stowed = test::read_file(dir / "stowed.d88");
    EXPECT_EQ(stowed[record_at(5, 1) + 8], 0);
    EXPECT_EQ(stowed[record_at(directory_track, 1) + 8], 0);
    EXPECT_EQ(stowed[record_at(3, 9) + 8], 0x10);  // not written: as it was
    ASSERT_EQ(in(dir, test::program("imgerase") + " disk.d88 marked.dat erased.d88").status, 0);
    const bytes erased = test::read_file(dir / "erased.d88");
    EXPECT_EQ(erased[record_at(directory_track, 1) + 8], 0);
    EXPECT_EQ(erased[record_at(4, 2) + 7], 0x10);
}

// S1, the byte count of a file's last record, above 128 is a fault that fsck.cpm reports too;
// the file's size does not take it.
TEST(Trust, LastRecordByteCountAbove128)
{
    test::temp_dir dir;
    bytes image = test::fresh_image();
    image[entry_at(0) + entry_s1] = 200;
    test::write_file(dir / "disk.d88", image);
    const ran checked = in(dir, test::program("imgcheck") + " disk.d88");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "entry 0 (offset " + std::to_string(entry_at(0)) +
                               "): last record byte count 200, above 128\ndisk.d88: 1 problem\n");
    EXPECT_EQ(in(dir, test::program("imgdir") + " disk.d88").out.substr(0, 32), " 0:WIDTH.COM         128    2K\n1");
    test::write_diskdefs(dir);
    test::write_file(dir / "disk.img", test::raw(image));
    const test::run_result peer = test::run(dir.path(), std::string("fsck.cpm -n -f ") + test::diskdef + " disk.img 2>&1");
    EXPECT_NE(peer.output.find("Error"), std::string::npos) << peer.output;
}

// Entries of user bytes 16-31 are files of users 16-31, as cpmls lists them: listed, picked,
// fetched and erased; imgcheck reports them on a CP/M 2.2 disk, as fsck.cpm does.
TEST(Trust, FilesOfUsers16To31)
{
    test::temp_dir dir;
    bytes image = test::fresh_image();
    put_entry(image, 1, 16, "SIXTEEN TXT", 1, {3});
    put_entry(image, 2, 31, "LAST    TXT", 1, {4});
    test::write_file(dir / "disk.d88", image);
    const ran listed = in(dir, test::program("imgdir") + " disk.d88 '*:*'");
    EXPECT_EQ(listed.out,
              " 0:WIDTH.COM         128    2K\n"
              "16:SIXTEEN.TXT       128    2K\n"
              "31:LAST.TXT          128    2K\n"
              "3 files, 6K used, 300K free, 125 of 128 entries free\n");
    EXPECT_EQ(in(dir, test::program("imgdir") + " disk.d88 '16:*'").out.substr(0, 31), "16:SIXTEEN.TXT       128    2K\n");
    const ran fetched = in(dir, test::program("imgfetch") + " disk.d88 31:last.txt -");
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(fetched.out.size(), 128u);
    ASSERT_EQ(in(dir, test::program("imgerase") + " disk.d88 16:sixteen.txt out.d88").status, 0);
    EXPECT_EQ(test::read_file(dir / "out.d88")[entry_at(1)], free_entry);
    const ran checked = in(dir, test::program("imgcheck") + " disk.d88");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("entry 1 (offset " + std::to_string(entry_at(1)) + "): user byte 0x10, not 0-15 or 0xE5"),
              std::string::npos)
        << checked.out;

    // cpmls lists them as files of those users.
    test::write_diskdefs(dir);
    test::write_file(dir / "disk.img", test::raw(image));
    const test::run_result ls = test::run(dir.path(), std::string("cpmls -f ") + test::diskdef + " disk.img 2>&1");
    EXPECT_NE(ls.output.find("16:\nsixteen.txt"), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("31:\nlast.txt"), std::string::npos) << ls.output;
}
