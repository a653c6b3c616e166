#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
        {"-t hfs a.d88 out", "unknown container hfs: d88, imd, dsk or hfe\n"},
        {"a.d88 a.d88 out.imd", "cannot keep in imd: 2 inputs make a set of disks, which only d88 holds\n"},
        {"set.d88 out.imd", "cannot keep in imd: set.d88 holds 2 disks, and the output one: take one with -d\n"},
        {"-d 3 set.d88 out.d88", "no disk 3 in set.d88\n"},
        {"-d 0 set.d88 out.d88", "bad disk number 0: disks count from 1\n"},
        {"note.txt out.d88", "note.txt is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT\n"},
        {"missing.d88 out.d88", "cannot open missing.d88\n"},
        {"a.d88 out.td0", "cannot write td0 images: name the output .d88, .imd, .dsk or .hfe\n"},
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

namespace {

// The varied disk without its ID CRC error, which ImageDisk has no record type for.
bytes varied_without_id_error()
{
    bytes image = varied_d88();
    // Track 1 side 0's fourth record (an ID CRC error) made sound.
    const std::size_t track = test::d88::get4(image, test::d88::table_offset + 4 * 2);
    image[track + 3 * (16 + 512) + 8] = 0;
    return image;
}

std::string listing(const test::temp_dir& dir, const std::string& args)
{
    const test::streams_result r = test::run_apart(dir.path(), test::program("imgdir") + " " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r.out;
}

}  // namespace

// D88 to ImageDisk and back gives the same bytes: every sector's ID, order, recording, mark and
// status, the FM track among MFM ones, the disk's name as the comment.
TEST(Imgconv, RoundTripsThroughImageDisk)
{
    test::temp_dir dir;
    for (const auto& [name, image] : {std::pair{"varied", varied_without_id_error()}, std::pair{"cpm", test::fresh_image()}}) {
        test::write_file(dir / (std::string(name) + ".d88"), image);
        test::streams_result r = run_conv(dir, std::string(name) + ".d88 " + name + ".IMD");
        ASSERT_EQ(r.status, 0) << r.err;
        const bytes imd = test::read_file(dir / (std::string(name) + ".IMD"));
        ASSERT_GT(imd.size(), 4u);
        EXPECT_EQ(std::string(imd.begin(), imd.begin() + 10), "IMD 1.18: ");
        r = run_conv(dir, std::string(name) + ".IMD back.d88");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::same(test::read_file(dir / "back.d88"), image)) << name;
    }
    // The comment holds the D88 name.
    const bytes imd = test::read_file(dir / "varied.IMD");
    const std::string text(imd.begin(), imd.begin() + 40);
    EXPECT_NE(text.find("\r\nVARIED\x1a"), std::string::npos);
}

// What ImageDisk cannot hold is refused and nothing is written; with -l it is written all the
// same and each loss said.
TEST(Imgconv, RefusesALossUnlessTold)
{
    test::temp_dir dir;
    test::write_file(dir / "v.d88", varied_d88());
    test::streams_result r = run_conv(dir, "v.d88 v.imd");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot keep in imd: track 1 side 0 sector 2 has an ID CRC error\n");
    EXPECT_FALSE(test::exists(dir / "v.imd"));
    r = run_conv(dir, "-l v.d88 v.imd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "lost in imd: track 1 side 0 sector 2 has an ID CRC error\n");
    EXPECT_TRUE(test::exists(dir / "v.imd"));
}

namespace {

// The varied disk with no name, and a track of 128-byte MFM sectors besides its FM one.
bytes varied_for_dsk()
{
    bytes image = varied_d88();
    std::fill_n(image.begin(), 17, 0);
    std::vector<record> small;
    for (int r = 1; r <= 16; ++r) small.push_back({2, 1, r, 0, 128});
    const bytes extra = d88_of({{5, small}}, 0x00);
    // The extra track appended to the varied disk, its place in the table and the disk's size moved.
    const std::size_t at = image.size();
    test::d88::put4(image, test::d88::table_offset + 4 * 5, static_cast<std::uint32_t>(at));
    image.insert(image.end(), extra.begin() + test::d88::header_bytes, extra.end());
    test::d88::put4(image, 28, static_cast<std::uint32_t>(image.size()));
    return image;
}

}  // namespace

// D88 to DSK and back gives the same bytes: deleted data, data CRC errors, an ID CRC error, a
// sector without data, IDs of another track, 128-byte sectors, the order of each track. DSK
// holds no FM track, so that is a loss, written all the same in the track's recording field
// and read back from it; nor a name, which is refused.
TEST(Imgconv, RoundTripsThroughDsk)
{
    test::temp_dir dir;
    const bytes image = varied_for_dsk();
    test::write_file(dir / "v.d88", image);
    test::streams_result r = run_conv(dir, "v.d88 v.dsk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot keep in dsk: track 0 side 0 is FM\n");
    EXPECT_FALSE(test::exists(dir / "v.dsk"));
    r = run_conv(dir, "-l v.d88 v.dsk");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lost in dsk: track 0 side 0 is FM\n");
    const bytes dsk = test::read_file(dir / "v.dsk");
    ASSERT_GT(dsk.size(), 256u);
    EXPECT_EQ(std::string(dsk.begin(), dsk.begin() + 21), "EXTENDED CPC DSK File");
    r = run_conv(dir, "v.dsk back.d88");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(test::same(test::read_file(dir / "back.d88"), image));

    // A named disk is refused: DSK has no place for the name. With -l each loss is said.
    test::write_file(dir / "named.d88", varied_d88());
    r = run_conv(dir, "named.d88 named.dsk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot keep in dsk: the disk's comment (6 bytes)\n");
    EXPECT_FALSE(test::exists(dir / "named.dsk"));
    r = run_conv(dir, "-l named.d88 named.dsk");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "lost in dsk: the disk's comment (6 bytes)\nlost in dsk: track 0 side 0 is FM\n");
}

// Every program reads an ImageDisk file as the D88 it holds, and a writer keeps the container
// its input came in unless the output's name asks for another.
TEST(Containers, ProgramsReadImageDiskAsD88AndWritersKeepIt)
{
    test::temp_dir dir;
    test::write_file(dir / "cpm.d88", test::fresh_image());
    ASSERT_EQ(run_conv(dir, "cpm.d88 cpm.imd").status, 0);
    test::write_file(dir / "hello.txt", bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(listing(dir, "cpm.imd"), listing(dir, "cpm.d88"));
    const std::string stow = test::program("imgstow");
    ASSERT_EQ(test::run_apart(dir.path(), stow + " cpm.imd hello.txt out.imd").status, 0);
    ASSERT_EQ(test::run_apart(dir.path(), stow + " cpm.imd hello.txt out.d88").status, 0);
    ASSERT_EQ(test::run_apart(dir.path(), stow + " cpm.d88 hello.txt direct.d88").status, 0);
    const bytes out = test::read_file(dir / "out.imd");
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "IMD ");
    EXPECT_EQ(listing(dir, "out.imd"), listing(dir, "direct.d88"));
    EXPECT_TRUE(test::same(test::read_file(dir / "out.d88"), test::read_file(dir / "direct.d88")));
    // The same raw disk, the same check.
    const std::string raw = test::program("imgraw");
    ASSERT_EQ(test::run_apart(dir.path(), raw + " out.imd a.img").status, 0);
    ASSERT_EQ(test::run_apart(dir.path(), raw + " direct.d88 b.img").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "a.img"), test::read_file(dir / "b.img")));
    const test::streams_result checked = test::run_apart(dir.path(), test::program("imgcheck") + " out.imd");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "out.imd: clean\n");
    // imgnew writes ImageDisk where its output's name asks for it.
    const std::string imgnew = test::program("imgnew");
    ASSERT_EQ(test::run_apart(dir.path(), imgnew + " -f qx10 qx.imd").status, 0);
    ASSERT_EQ(test::run_apart(dir.path(), imgnew + " -f qx10 qx.d88").status, 0);
    EXPECT_EQ(listing(dir, "qx.imd"), listing(dir, "qx.d88"));
    EXPECT_EQ(listing(dir, "qx.imd"), "0 files, 0K used, 376K free, 128 of 128 entries free\n");
}

// A damaged ImageDisk file is a bad image with the reason, for every program; imgcheck reports
// the damage and checks what it could read.
TEST(Containers, ADamagedImageDiskIsABadImage)
{
    test::temp_dir dir;
    test::write_file(dir / "cpm.d88", test::fresh_image());
    ASSERT_EQ(run_conv(dir, "cpm.d88 cpm.imd").status, 0);
    bytes imd = test::read_file(dir / "cpm.imd");
    imd.resize(imd.size() - 100);
    test::write_file(dir / "cut.imd", imd);
    const test::streams_result r = test::run_apart(dir.path(), test::program("imgdir") + " cut.imd");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad image cut.imd: track 78 side 0: the sector numbering map runs past the end of the file\n");
    const test::streams_result c = test::run_apart(dir.path(), test::program("imgcheck") + " cut.imd");
    EXPECT_EQ(c.out, "track 78 side 0: the sector numbering map runs past the end of the file\n"
                     "track 78: not in the file\n"
                     "track 79: not in the file\n"
                     "cut.imd: 3 problems\n");
    EXPECT_EQ(c.status, 1);
}

namespace {

// The varied disk as a floppy holds it at 250 kbps, for HFE, which lays its tracks out in one
// revolution: an FM track 0 of ten 128-byte sectors, out of order, then its MFM tracks.
bytes varied_for_hfe()
{
    std::vector<record> fm;
    for (int r = 1; r <= 10; ++r) fm.push_back({0, 0, (r * 3) % 10 + 1, 0, 128, 0x40});
    std::vector<record> mfm0, mfm1, small;
    for (int r : {1, 4, 7, 2, 5, 8, 3, 6, 9}) mfm0.push_back({1, 0, r, 2, 512});
    mfm0[1].deleted = 0x10;
    mfm0[2].status = 0xB0;
    mfm0[3].status = 0xA0;
    mfm0[4] = {1, 0, 5, 2, 0, 0, 0, 0xF0};
    mfm0[5].deleted = 0x10;
    mfm0[5].status = 0xB0;
    for (int r = 1; r <= 9; ++r) mfm1.push_back({7, 0, r, 2, 512});
    for (int r = 1; r <= 16; ++r) small.push_back({2, 1, r, 0, 128});
    return d88_of({{0, fm}, {2, mfm0}, {3, mfm1}, {5, small}}, 0x00);
}

}  // namespace

// D88 to HFE and back gives the same bytes: the built-in formats (an FM 8-inch disk, a QX-10's
// tracks of two sizes), a 2HD disk, and the varied disk with its FM track 0 among MFM tracks,
// deleted data, CRC errors, a sector without data, IDs of another track and an interleave.
TEST(Imgconv, RoundTripsThroughHfe)
{
    test::temp_dir dir;
    test::write_diskdefs(dir);
    {
        std::ofstream defs(dir / "diskdefs", std::ios::app);
        defs << "\ndiskdef twohd\n  seclen 1024\n  tracks 154\n  sectrk 8\n  blocksize 2048\n  maxdir 256\n  skew 0\n"
                "  boottrk 2\n  os 2.2\n  d88:cylinders 77\n  d88:heads 2\n  d88:sectors 8\n  d88:media 0x20\nend\n";
    }
    test::write_file(dir / "varied.d88", varied_for_hfe());
    test::write_file(dir / "d88cpm.d88", test::fresh_image());
    for (const char* f : {"x1", "fm7", "qx10", "ibm-3740", "twohd"})
        ASSERT_EQ(test::run_apart(dir.path(), test::program("imgnew") + " -f " + f + " " + f + ".d88").status, 0) << f;
    for (const char* name : {"varied", "d88cpm", "x1", "fm7", "qx10", "ibm-3740", "twohd"}) {
        SCOPED_TRACE(name);
        const std::string d88 = std::string(name) + ".d88", hfe = std::string(name) + ".hfe";
        test::streams_result r = run_conv(dir, d88 + " " + hfe);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        const bytes written = test::read_file(dir / hfe);
        ASSERT_GT(written.size(), 512u);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "HXCPICFE");
        r = run_conv(dir, hfe + " back.d88");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::same(test::read_file(dir / "back.d88"), test::read_file(dir / d88)));
    }
    // Every program reads it as the D88 it holds, and a writer keeps it.
    EXPECT_EQ(listing(dir, "qx10.hfe"), listing(dir, "qx10.d88"));
    test::write_file(dir / "hello.txt", bytes{'h', 'i', '\n'});
    const std::string stow = test::program("imgstow");
    ASSERT_EQ(test::run_apart(dir.path(), stow + " d88cpm.hfe hello.txt out.hfe").status, 0);
    ASSERT_EQ(test::run_apart(dir.path(), stow + " d88cpm.d88 hello.txt out.d88").status, 0);
    const bytes out = test::read_file(dir / "out.hfe");
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "HXCPICFE");
    EXPECT_EQ(listing(dir, "out.hfe"), listing(dir, "out.d88"));
    // What HFE cannot hold is refused as every container's loss is: a name.
    test::write_file(dir / "named.d88", varied_d88());
    const test::streams_result named = run_conv(dir, "named.d88 named.hfe");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "cannot keep in hfe: the disk's comment (6 bytes)\n");
}
