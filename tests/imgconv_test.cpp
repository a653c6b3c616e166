#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_frame.h"
#include "decoded.h"
#include "store.h"
#include "support.h"

using test::bytes;

namespace {

const std::string imgconv = test::program("imgconv");

test::streams_result run_conv(const test::temp_dir& dir, const std::string& args)
{
    return test::run_apart(dir.path(), imgconv + " " + args);
}

// One sector record of a D88 track, as a test writes it.
struct record {
    int c, h, r, n;
    int data_bytes;
    unsigned char density = 0, deleted = 0, status = 0;
};

// A D88 image of the given tracks (by cylinder and head, in table order), each record's data a
// pattern of its own, written here rather than by the code under test.
bytes d88_of(const std::vector<std::pair<int, std::vector<record>>>& tracks, unsigned char media,
             const std::string& name = "")
{
    namespace d = test::d88;
    bytes image(d::header_bytes, 0);
    std::copy(name.begin(), name.end(), image.begin());
    image[27] = media;
    unsigned seed = 1;
    for (const auto& [index, records] : tracks) {
        d::put4(image, d::table_offset + 4 * index, static_cast<std::uint32_t>(image.size()));
        for (const record& rec : records) {
            bytes head(d::sector_header, 0);
            head[0] = static_cast<unsigned char>(rec.c);
            head[1] = static_cast<unsigned char>(rec.h);
            head[2] = static_cast<unsigned char>(rec.r);
            head[3] = static_cast<unsigned char>(rec.n);
            d::put2(head, 4, static_cast<unsigned>(records.size()));
            head[6] = rec.density;
            head[7] = rec.deleted;
            head[8] = rec.status;
            d::put2(head, 14, static_cast<unsigned>(rec.data_bytes));
            image.insert(image.end(), head.begin(), head.end());
            const bytes data = test::pattern(static_cast<std::size_t>(rec.data_bytes), seed++);
            image.insert(image.end(), data.begin(), data.end());
        }
    }
    d::put4(image, 28, static_cast<std::uint32_t>(image.size()));
    return image;
}

// A disk with what a conversion must keep: an FM track of 128-byte sectors before MFM tracks,
// sectors out of order (an interleave), a deleted sector, a data CRC error, an ID CRC error, a
// sector without data, IDs of another track and head.
bytes varied_d88()
{
    std::vector<record> fm;
    for (int r = 1; r <= 26; ++r) fm.push_back({0, 0, (r * 7) % 26 + 1, 0, 128, 0x40});
    std::vector<record> mfm0, mfm1;
    for (int r : {1, 4, 7, 2, 5, 8, 3, 6, 9}) mfm0.push_back({1, 0, r, 2, 512});
    mfm0[1].deleted = 0x10;
    mfm0[2].status = 0xB0;
    mfm0[3].status = 0xA0;
    mfm0[4] = {1, 0, 5, 2, 0, 0, 0, 0xF0};
    for (int r = 1; r <= 9; ++r) mfm1.push_back({7, 0, r, 2, 512});  // a track whose IDs say cylinder 7, head 0
    return d88_of({{0, fm}, {2, mfm0}, {3, mfm1}}, 0x00, "VARIED");
}

}  // namespace

// The sector store is a D88 image: a D88 disk's decoded disk lays out as the same bytes again,
// so that a conversion keeps all that the store holds.
TEST(Store, HoldsADecodedD88DiskAsItsOwnBytes)
{
    for (const bytes& image : {test::fresh_image(), varied_d88()}) {
        const disk::decoded_disk d = disk::decoded_from_store(image.data(), image.size());
        disk::byte_buffer store;
        std::string why;
        ASSERT_TRUE(disk::store_from_decoded(d, store, why)) << why;
        EXPECT_TRUE(test::same(bytes(store.begin(), store.end()), image));
    }
    const bytes varied = varied_d88();
    const disk::decoded_disk d = disk::decoded_from_store(varied.data(), varied.size());
    ASSERT_EQ(d.tracks.size(), 3u);
    EXPECT_EQ(d.comment, "VARIED");
    EXPECT_EQ(d.tracks[0].density, disk::recording::fm);
    EXPECT_EQ(d.tracks[0].rate_kbps, 250);
    EXPECT_EQ(d.tracks[1].sectors[1].flags, disk::sector_deleted);
    EXPECT_EQ(d.tracks[1].sectors[2].flags, disk::sector_data_error);
    EXPECT_EQ(d.tracks[1].sectors[3].flags, disk::sector_id_error);
    EXPECT_EQ(d.tracks[1].sectors[4].flags, disk::sector_no_data);
    EXPECT_EQ(d.tracks[1].sectors[4].bytes, 0u);
    EXPECT_EQ(d.tracks[2].sectors[0].id.cylinder, 7);
    EXPECT_EQ(d.tracks[2].head, 1);
}

TEST(Store, RefusesWhatNoD88TableHolds)
{
    struct refused {
        int cylinder, head;
        const char* why;
    };
    for (const refused& r : {refused{82, 0, "track 82 side 0: beyond the 82 cylinders a D88 track table holds"},
                             refused{3, 2, "track 3 side 2: a head above 1"}}) {
        disk::decoded_disk d;
        d.tracks.push_back({.cylinder = r.cylinder, .head = r.head, .sectors = {}});
        disk::byte_buffer store;
        std::string why;
        EXPECT_FALSE(disk::store_from_decoded(d, store, why));
        EXPECT_EQ(why, r.why);
    }
    disk::decoded_disk twice;
    twice.tracks.push_back({.cylinder = 1, .head = 0, .sectors = {}});
    twice.tracks.push_back({.cylinder = 1, .head = 0, .sectors = {}});
    disk::byte_buffer store;
    std::string why;
    EXPECT_FALSE(disk::store_from_decoded(twice, store, why));
    EXPECT_EQ(why, "track 1 side 0: the file holds it twice");
}

TEST(Imgconv, MakesOneD88SetOfItsInputsAndTakesADiskBack)
{
    test::temp_dir dir;
    test::write_file(dir / "a.d88", test::fresh_image());
    test::write_file(dir / "b.d88", varied_d88());
    test::streams_result r = run_conv(dir, "a.d88 b.d88 set.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    bytes set = test::fresh_image();
    const bytes varied = varied_d88();
    set.insert(set.end(), varied.begin(), varied.end());
    EXPECT_TRUE(test::same(test::read_file(dir / "set.d88"), set));
    // -d takes one disk of a set, as it is; a D88 goes to D88 byte for byte.
    r = run_conv(dir, "-d 2 set.d88 two.D77");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::same(test::read_file(dir / "two.D77"), varied));
}

TEST(Imgconv, RefusesAndWritesNothing)
{
    struct refusal {
        const char* args;
        const char* err;
    };
    const refusal cases[] = {
        {"a.d88 out", "name the container with -t\n"},
        {"-t hfs a.d88 out", "unknown container hfs: d88, imd or dsk\n"},
        {"a.d88 a.d88 out.imd", "cannot keep in imd: 2 inputs make a set of disks, which only d88 holds\n"},
        {"set.d88 out.imd", "cannot keep in imd: set.d88 holds 2 disks, and the output one: take one with -d\n"},
        {"-d 3 set.d88 out.d88", "no disk 3 in set.d88\n"},
        {"-d 0 set.d88 out.d88", "bad disk number 0: disks count from 1\n"},
        {"note.txt out.d88", "note.txt is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"missing.d88 out.d88", "cannot open missing.d88\n"},
        {"a.d88 out.td0", "cannot write td0 images: name the output .d88, .imd or .dsk\n"},
        {"a.d88 note.txt.d88", "not an image note.txt.d88\n"},
        {"a.d88", "usage: imgconv [-l] [-t type] [-d disk] input... output\n"},
    };
    for (const refusal& c : cases) {
        test::temp_dir dir;
        test::write_file(dir / "a.d88", test::fresh_image());
        bytes set = test::fresh_image();
        set.insert(set.end(), test::fresh_image().begin(), test::fresh_image().end());
        test::write_file(dir / "set.d88", set);
        test::write_file(dir / "note.txt", bytes{'h', 'i', '\n'});
        test::write_file(dir / "note.txt.d88", bytes{'h', 'i', '\n'});
        const std::vector<std::string> before = test::list_dir(dir.path());
        const test::streams_result r = run_conv(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(test::list_dir(dir.path()), before) << c.args;
        EXPECT_EQ(test::read_file(dir / "note.txt.d88"), (bytes{'h', 'i', '\n'})) << c.args;
    }
}
