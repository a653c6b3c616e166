// The DSK and Extended DSK container: files built by hand (apart from the encoder) decoded with
// every kind of sector and status, damaged files refused with their reasons, the encoder's bytes
// pinned and its losses, round trips, and the peers: what the encoder writes read back by
// dsktrans (libdsk), floptool (mame-tools) and cpmtools, what dsktrans writes decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec_support.h"
#include "dsk.h"
#include "dsk_check.h"
#include "support.h"

using test::bytes;

namespace {

// ---- Files built by hand. ----

struct hand_sector {
    unsigned char c, h, r, n, st1 = 0, st2 = 0;
    bytes data;
};
struct hand_track {
    std::vector<hand_sector> sectors;
    bool formatted = true;  // an extended file's track not formatted has size 0 and no block
    unsigned char size_code = 2, rate = 0, recording = 0, gap3 = 0x4E, filler = 0xE5;
};

void put_text(bytes& at, std::size_t offset, const std::string& text) { std::copy(text.begin(), text.end(), at.begin() + offset); }

bytes info_block(const std::string& line, const std::string& creator, int cylinders, int sides)
{
    bytes dib(256, 0);
    put_text(dib, 0, line);
    put_text(dib, 34, creator);
    dib[48] = static_cast<unsigned char>(cylinders);
    dib[49] = static_cast<unsigned char>(sides);
    return dib;
}

// A track's block and data: each sector's data as given in an extended file, in a slot of
// 128 << the track's size code in a standard one.
bytes track_bytes(const hand_track& t, int cylinder, int side, bool extended)
{
    bytes tib(256, 0);
    put_text(tib, 0, "Track-Info\r\n");
    tib[16] = static_cast<unsigned char>(cylinder);
    tib[17] = static_cast<unsigned char>(side);
    tib[18] = t.rate;
    tib[19] = t.recording;
    tib[20] = t.size_code;
    tib[21] = static_cast<unsigned char>(t.sectors.size());
    tib[22] = t.gap3;
    tib[23] = t.filler;
    bytes data;
    for (std::size_t k = 0; k < t.sectors.size(); ++k) {
        const hand_sector& s = t.sectors[k];
        unsigned char* e = &tib[24 + 8 * k];
        e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n, e[4] = s.st1, e[5] = s.st2;
        bytes slot = s.data;
        if (extended) {
            e[6] = static_cast<unsigned char>(slot.size() & 0xFF);
            e[7] = static_cast<unsigned char>(slot.size() >> 8);
        } else {
            slot.resize(std::min(128u << t.size_code, 0x1800u), 0xE5);
        }
        data.insert(data.end(), slot.begin(), slot.end());
    }
    tib.insert(tib.end(), data.begin(), data.end());
    return tib;
}

// An extended file of `cylinders` x `sides` tracks, in file order; track sizes rounded up to 256.
bytes extended_file(int cylinders, int sides, const std::vector<hand_track>& tracks, const std::string& creator = "test")
{
    bytes file = info_block("EXTENDED CPC DSK File\r\nDisk-Info\r\n", creator, cylinders, sides);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].formatted) continue;
        bytes t = track_bytes(tracks[i], static_cast<int>(i) / sides, static_cast<int>(i) % sides, true);
        t.resize((t.size() + 255) / 256 * 256, 0);
        file[52 + i] = static_cast<unsigned char>(t.size() / 256);
        file.insert(file.end(), t.begin(), t.end());
    }
    return file;
}

// A standard file: every track `track_size` bytes.
bytes standard_file(int cylinders, int sides, int track_size, const std::vector<hand_track>& tracks)
{
    bytes file = info_block("MV - CPCEMU Disk-File\r\nDisk-Info\r\n", "test", cylinders, sides);
    file[50] = static_cast<unsigned char>(track_size & 0xFF);
    file[51] = static_cast<unsigned char>(track_size >> 8);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        bytes t = track_bytes(tracks[i], static_cast<int>(i) / sides, static_cast<int>(i) % sides, false);
        t.resize(static_cast<std::size_t>(track_size), 0);
        file.insert(file.end(), t.begin(), t.end());
    }
    return file;
}

// A track of `count` sound sectors of 512 bytes numbered from `first`, as libdsk writes one.
hand_track plain_track(int cylinder, int head, int count, int first, unsigned seed)
{
    hand_track t;
    t.rate = 1, t.recording = 2, t.gap3 = 0x52;
    for (int k = 0; k < count; ++k)
        t.sectors.push_back({static_cast<unsigned char>(cylinder), static_cast<unsigned char>(head),
                             static_cast<unsigned char>(first + k), 2, 0, 0, test::pattern(512, seed + static_cast<unsigned>(k))});
    return t;
}

disk::decoded_disk decoded(const bytes& file) { return test::decoded_by(disk::dsk_decode, file); }

bytes encoded(const disk::decoded_disk& d, disk::losses* lost = nullptr) { return test::encoded_by(disk::dsk_encode, d, lost); }

using test::data_of;

// A disk of `cylinders` x `heads` tracks of `sectors` sound MFM sectors of `size` bytes
// numbered from `first`, their data the raw disk's in disk order.
disk::decoded_disk from_raw(const bytes& raw, int cylinders, int heads, int sectors, int first, int size, int rate_kbps = 250)
{
    disk::decoded_disk d;
    std::size_t at = 0;
    for (int c = 0; c < cylinders; ++c) {
        for (int h = 0; h < heads; ++h) {
            disk::decoded_track& t = d.tracks.emplace_back();
            t.cylinder = c, t.head = h, t.rate_kbps = rate_kbps;
            for (int k = 0; k < sectors; ++k, at += static_cast<std::size_t>(size)) {
                disk::decoded_sector& s = t.sectors.emplace_back();
                s.id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(first + k),
                        static_cast<std::uint8_t>(disk::size_code_of(size))};
                s.bytes = static_cast<std::uint32_t>(size);
                s.at = d.add_data(raw.data() + at, static_cast<std::size_t>(size));
            }
        }
    }
    return d;
}

// The sectors' data of a decoded disk in its order: the raw disk it holds.
bytes raw_of(const disk::decoded_disk& d)
{
    bytes raw;
    for (const disk::decoded_track& t : d.tracks)
        for (const disk::decoded_sector& s : t.sectors) {
            const bytes b = data_of(d, s);
            raw.insert(raw.end(), b.begin(), b.end());
        }
    return raw;
}

}  // namespace

// ---- Recognising. ----

TEST(DskRecognise, TakesEitherSignatureAlone)
{
    struct row {
        const char* name;
        std::string bytes;
        bool dsk;
    };
    const row rows[] = {
        {"standard", "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", true},
        {"standard, another tool's line", "MV - CPC format Disk Image", true},
        {"extended", "EXTENDED CPC DSK File\r\nDisk-Info\r\n", true},
        {"cut after the signature", "EXTENDED CPC DSK", true},
        {"cut inside the signature", "EXTENDED CPC DS", false},
        {"cut inside the standard one", "MV - CP", false},
        {"empty", "", false},
        {"ImageDisk", "IMD 1.18: 01/01/2024 00:00:00\r\n", false},
        {"lower case", "extended cpc dsk file\r\n", false},
        {"a D88 name", std::string("MV - CP\0C", 9), false},
    };
    for (const row& r : rows)
        EXPECT_EQ(disk::dsk_recognise(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size()), r.dsk) << r.name;
}

// ---- Decoding. ----

// An extended file with every kind of sector: each keeps its ID as stored (of another track too),
// its place in the track, the flags its status gives and its data; a track not formatted is not a
// track of the disk, one without sectors is; rate, recording, gap 3 and filler per track.
TEST(DskDecode, ReadsEveryKindOfSectorOfAnExtendedFile)
{
    const bytes a = test::pattern(512, 1), b = test::pattern(512, 2), weak = test::pattern(512, 3);
    bytes copies = weak;
    const bytes other = test::pattern(512, 4);
    for (int k = 0; k < 2; ++k) copies.insert(copies.end(), other.begin(), other.end());
    hand_track t0;
    t0.rate = 1, t0.recording = 2, t0.gap3 = 0x52, t0.filler = 0xF6;
    t0.sectors = {
        {0, 0, 0xC3, 2, 0x00, 0x00, a},                        // sound, out of order
        {0, 0, 0xC1, 2, 0x00, 0x40, b},                        // deleted data
        {0, 0, 0xC2, 2, 0x20, 0x20, a},                        // data CRC error
        {0, 0, 0xC4, 2, 0x20, 0x00, b},                        // ID CRC error
        {0, 0, 0xC5, 2, 0x01, 0x01, {}},                       // no data
        {0, 0, 0xC6, 2, 0x80, 0x00, a},                        // end of cylinder: none of ours
        {0, 0, 0xC7, 2, 0x00, 0x01, b},                        // a missing mark, yet data
        {5, 1, 0xC8, 2, 0x00, 0x00, a},                        // an ID of another track
        {0, 0, 0xC9, 2, 0x20, 0x20, copies},                   // a weak sector: three copies
        {0, 0, 0x41, 2, 0x00, 0x00, {}},                       // a length of 0
    };
    hand_track t1;  // not formatted
    t1.formatted = false;
    hand_track t2;  // formatted, no sectors, FM at 500 kbps
    t2.rate = 2, t2.recording = 1;
    hand_track t3;
    t3.size_code = 6;
    t3.sectors = {{1, 1, 1, 6, 0x20, 0x60, test::pattern(0x1800, 5)}, {1, 1, 2, 0, 0, 0, test::pattern(128, 6)}};
    const bytes file = extended_file(2, 2, {t0, t1, t2, t3}, "CPCDiskXP v2.5");

    const disk::decoded_disk d = decoded(file);
    EXPECT_EQ(d.signature, "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
    EXPECT_EQ(d.creator, "CPCDiskXP v2.5");
    ASSERT_EQ(d.tracks.size(), 3u);
    const disk::decoded_track& first = d.tracks[0];
    EXPECT_EQ(first.cylinder, 0);
    EXPECT_EQ(first.head, 0);
    EXPECT_EQ(first.density, disk::recording::mfm);
    EXPECT_EQ(first.rate_kbps, 250);
    EXPECT_EQ(first.gap3, 0x52);
    EXPECT_EQ(first.filler, 0xF6);
    struct expect {
        int c, h, r;
        std::uint8_t flags;
        bytes data;
    };
    const expect sectors[] = {
        {0, 0, 0xC3, 0, a},
        {0, 0, 0xC1, disk::sector_deleted, b},
        {0, 0, 0xC2, disk::sector_data_error, a},
        {0, 0, 0xC4, disk::sector_id_error, b},
        {0, 0, 0xC5, disk::sector_no_data, {}},
        {0, 0, 0xC6, disk::sector_other_status, a},
        {0, 0, 0xC7, disk::sector_other_status, b},
        {5, 1, 0xC8, 0, a},
        {0, 0, 0xC9, disk::sector_data_error | disk::sector_other_status, weak},
        {0, 0, 0x41, disk::sector_no_data, {}},
    };
    ASSERT_EQ(first.sectors.size(), std::size(sectors));
    for (std::size_t k = 0; k < std::size(sectors); ++k) {
        const disk::decoded_sector& s = first.sectors[k];
        EXPECT_EQ(s.id.cylinder, sectors[k].c) << k;
        EXPECT_EQ(s.id.head, sectors[k].h) << k;
        EXPECT_EQ(s.id.record, sectors[k].r) << k;
        EXPECT_EQ(s.id.size_code, 2) << k;
        EXPECT_EQ(s.flags, sectors[k].flags) << k;
        EXPECT_TRUE(test::same(data_of(d, s), sectors[k].data)) << k;
    }

    const disk::decoded_track& empty = d.tracks[1];
    EXPECT_EQ(empty.cylinder, 1);
    EXPECT_EQ(empty.head, 0);
    EXPECT_EQ(empty.density, disk::recording::fm);
    EXPECT_EQ(empty.rate_kbps, 500);
    EXPECT_TRUE(empty.sectors.empty());

    const disk::decoded_track& last = d.tracks[2];
    EXPECT_EQ(last.cylinder, 1);
    EXPECT_EQ(last.head, 1);
    EXPECT_EQ(last.rate_kbps, 0);
    ASSERT_EQ(last.sectors.size(), 2u);
    EXPECT_EQ(last.sectors[0].flags, disk::sector_deleted | disk::sector_data_error);
    EXPECT_TRUE(test::same(data_of(d, last.sectors[0]), test::pattern(0x1800, 5))) << "an 8K sector as the track holds it";
    EXPECT_EQ(last.sectors[1].id.size_code, 0);
    EXPECT_TRUE(test::same(data_of(d, last.sectors[1]), test::pattern(128, 6)));
}

// A standard file: every sector takes 128 << the track's size code (0x1800 at most), also the
// room of one behind a missing mark, which holds no data; the rest as in an extended file.
TEST(DskDecode, ReadsAStandardFile)
{
    hand_track t0 = plain_track(0, 0, 9, 1, 10);
    t0.sectors[3].st1 = 0x01, t0.sectors[3].st2 = 0x01;   // no data: its room is skipped
    t0.sectors[4].st2 = 0x40;                             // deleted
    t0.sectors[5].st1 = 0x20, t0.sectors[5].st2 = 0x20;  // data error
    hand_track t1 = plain_track(0, 1, 9, 1, 20);
    t1.rate = 0, t1.recording = 0;
    hand_track t2;  // 8K sectors, kept as 0x1800 bytes
    t2.size_code = 6;
    t2.sectors = {{1, 0, 1, 6, 0, 0, test::pattern(0x1800, 30)}};
    hand_track t3 = plain_track(1, 1, 0, 1, 0);
    const bytes file = standard_file(2, 2, 0x1900, {t0, t1, t2, t3});

    const disk::decoded_disk d = decoded(file);
    EXPECT_EQ(d.signature, "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
    EXPECT_EQ(d.creator, "test");
    ASSERT_EQ(d.tracks.size(), 4u);
    EXPECT_EQ(d.tracks[0].rate_kbps, 250);
    EXPECT_EQ(d.tracks[1].rate_kbps, 0);
    EXPECT_EQ(d.tracks[1].head, 1);
    for (int k = 0; k < 9; ++k) {
        const disk::decoded_sector& s = d.tracks[0].sectors[static_cast<std::size_t>(k)];
        EXPECT_EQ(s.id.record, k + 1);
        const std::uint8_t flags = k == 3 ? disk::sector_no_data : k == 4 ? disk::sector_deleted : k == 5 ? disk::sector_data_error : 0;
        EXPECT_EQ(s.flags, flags) << k;
        EXPECT_TRUE(test::same(data_of(d, s), k == 3 ? bytes{} : test::pattern(512, 10u + static_cast<unsigned>(k)))) << k;
        EXPECT_TRUE(test::same(data_of(d, d.tracks[1].sectors[static_cast<std::size_t>(k)]), test::pattern(512, 20u + static_cast<unsigned>(k))));
    }
    ASSERT_EQ(d.tracks[2].sectors.size(), 1u);
    EXPECT_TRUE(test::same(data_of(d, d.tracks[2].sectors[0]), test::pattern(0x1800, 30)));
    EXPECT_TRUE(d.tracks[3].sectors.empty());
}

// A damaged file is refused with the reason and the track, and keeps the tracks before the damage.
TEST(DskDecode, RefusesDamagedFiles)
{
    const hand_track t = plain_track(0, 0, 9, 0xC1, 1);
    const bytes extended = extended_file(3, 1, {t, t, t});
    const bytes standard = standard_file(3, 1, 0x1300, {t, t, t});
    constexpr std::size_t second = 256 + 0x1300, third = 256 + 2 * 0x1300;
    struct row {
        const char* name;
        bytes file;
        std::function<void(bytes&)> damage;
        std::string why;
        std::size_t kept;
    };
    const row rows[] = {
        {"cut inside the disk block", extended, [](bytes& f) { f.resize(200); },
         "the file ends inside its disk information block", 0},
        {"cut inside a track block", extended, [&](bytes& f) { f.resize(second + 100); },
         "track 1 side 0 runs past the end of the file", 1},
        {"cut inside the last sector", extended, [](bytes& f) { f.pop_back(); },
         "track 2 side 0 runs past the end of the file", 2},
        {"cut, standard", standard, [&](bytes& f) { f.resize(third + 300); },
         "track 2 side 0 runs past the end of the file", 2},
        {"a track size past the file", extended, [](bytes& f) { f[54] = 0x14; },
         "track 2 side 0 runs past the end of the file", 2},
        {"no track signature", extended, [&](bytes& f) { f[second + 3] = 'x'; },
         "track 1 side 0: its track information block has no signature", 1},
        {"more sectors than the block lists", extended, [&](bytes& f) { f[second + 21] = 30; },
         "track 1 side 0: its track information block lists 30 sectors, more than the 29 it holds", 1},
        {"lengths past the track's bytes", extended, [&](bytes& f) { f[second + 24 + 8 * 8 + 7] = 3; },
         "track 1 side 0: its sectors' data runs past the track's 4864 bytes", 1},
        {"a count past the track's bytes", standard, [&](bytes& f) { f[second + 21] = 10; },
         "track 1 side 0: its sectors' data runs past the track's 4864 bytes", 1},
        {"a size code out of range", standard, [&](bytes& f) { f[third + 20] = 7; },
         "track 2 side 0: size code 7 is out of range", 2},
        {"three sides", extended, [](bytes& f) { f[49] = 3; }, "the disk information block gives 3 sides", 0},
        {"no sides", standard, [](bytes& f) { f[49] = 0; }, "the disk information block gives 0 sides", 0},
        {"too many tracks", extended, [](bytes& f) { f[48] = 103, f[49] = 2; },
         "the disk information block gives 206 tracks, more than the 204 a file holds", 0},
        {"a track shorter than its block", standard, [](bytes& f) { f[50] = 0xFF, f[51] = 0; },
         "the disk information block gives tracks of 255 bytes, too short for a track information block", 0},
    };
    for (const row& r : rows) {
        bytes file = r.file;
        r.damage(file);
        disk::decoded_disk d;
        std::string why;
        EXPECT_FALSE(disk::dsk_decode(file.data(), file.size(), d, why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        EXPECT_EQ(d.tracks.size(), r.kept) << r.name;
    }
}

// Every file cut short is refused, never read past its end.
TEST(DskDecode, RefusesEveryCutOfAFile)
{
    hand_track t = plain_track(0, 0, 3, 1, 1);
    t.sectors[1].data.resize(128);
    for (const bytes& file : {extended_file(2, 1, {t, t}), standard_file(2, 1, 0x700, {t, t})})
        for (std::size_t n = 0; n < file.size(); ++n) {
            const bytes cut(file.begin(), file.begin() + static_cast<long>(n));
            disk::decoded_disk d;
            std::string why;
            EXPECT_FALSE(disk::dsk_decode(cut.data(), cut.size(), d, why)) << n;
            EXPECT_NE(why, "") << n;
        }
}

// ---- Encoding. ----

// The bytes of an Extended DSK file as the emulators' tools write one: the header line, the
// creator, cylinders up to the highest, two sides where a track is of side 1, a track the disk
// lacks not formatted, sizes rounded up to 256, the size code the largest sector's, gap 3 and
// filler the track's or 0x4E and 0xE5, the rate and recording where known, status from flags.
TEST(DskEncode, WritesExtendedDskAsItsToolsDo)
{
    disk::decoded_disk d;
    auto add = [&](disk::decoded_track& t, disk::sector_id id, std::uint8_t flags, const bytes& data) {
        disk::decoded_sector& s = t.sectors.emplace_back();
        s.id = id, s.flags = flags;
        s.bytes = static_cast<std::uint32_t>(data.size());
        s.at = d.add_data(data.data(), data.size());
    };
    disk::decoded_track& t0 = d.tracks.emplace_back();
    t0.rate_kbps = 250, t0.gap3 = 0x1B, t0.filler = 0x00;
    add(t0, {0, 0, 3, 1}, 0, test::pattern(256, 1));
    add(t0, {0, 0, 1, 0}, disk::sector_deleted, test::pattern(128, 2));
    add(t0, {0, 0, 2, 1}, disk::sector_data_error, test::pattern(256, 3));
    add(t0, {0, 0, 4, 1}, disk::sector_id_error, test::pattern(256, 4));
    add(t0, {9, 9, 5, 1}, disk::sector_no_data, test::pattern(256, 5));  // its bytes are no data
    disk::decoded_track& t3 = d.tracks.emplace_back();  // cylinder 1 side 1; 1 side 0 lacking
    t3.cylinder = 1, t3.head = 1;
    add(t3, {1, 1, 1, 0}, 0, test::pattern(128, 6));
    add(t3, {1, 1, 2, 0}, disk::sector_deleted | disk::sector_data_error, test::pattern(128, 7));
    add(t3, {1, 1, 3, 0}, disk::sector_written, test::pattern(128, 8));
    disk::decoded_track& t2 = d.tracks.emplace_back();  // no sectors
    t2.cylinder = 2;

    hand_track e0;
    e0.rate = 1, e0.recording = 2, e0.size_code = 1, e0.gap3 = 0x1B, e0.filler = 0x00;
    e0.sectors = {{0, 0, 3, 1, 0, 0, test::pattern(256, 1)},
                  {0, 0, 1, 0, 0, 0x40, test::pattern(128, 2)},
                  {0, 0, 2, 1, 0x20, 0x20, test::pattern(256, 3)},
                  {0, 0, 4, 1, 0x20, 0, test::pattern(256, 4)},
                  {9, 9, 5, 1, 0x01, 0x01, {}}};
    hand_track e1;
    e1.formatted = false;
    hand_track e3;
    e3.size_code = 0;
    e3.sectors = {{1, 1, 1, 0, 0, 0, test::pattern(128, 6)},
                  {1, 1, 2, 0, 0x20, 0x60, test::pattern(128, 7)},
                  {1, 1, 3, 0, 0, 0, test::pattern(128, 8)}};
    hand_track e4;
    e4.size_code = 0;
    const bytes expected = extended_file(3, 2, {e0, e1, e1, e3, e4, e1}, "cpmdisk");
    const bytes written = encoded(d);
    EXPECT_TRUE(test::same(written, expected));
    EXPECT_EQ(written[52 + 3], 3) << "256 + 3 x 128 bytes, rounded up";

    // The bytes are appended, and a creator given is kept.
    bytes out = {1, 2, 3};
    d.creator = "LIBDSK 1.5.9";
    disk::losses lost;
    disk::dsk_encode(d, std::nullopt, out, lost);
    EXPECT_EQ(lost, disk::losses{});
    bytes also = {1, 2, 3};
    const bytes named = extended_file(3, 2, {e0, e1, e1, e3, e4, e1}, "LIBDSK 1.5.9");
    also.insert(also.end(), named.begin(), named.end());
    EXPECT_TRUE(test::same(out, also));
}

// What its own tools wrote comes back as it was: the same bytes from encode(decode(file)), and
// the same disk from the standard file's Extended copy.
TEST(DskEncode, GivesBackWhatItDecoded)
{
    hand_track t = plain_track(0, 0, 9, 0xC1, 1);
    hand_track marks = plain_track(1, 0, 9, 0xC1, 20);
    marks.sectors[1].st2 = 0x40;
    marks.sectors[2].st1 = 0x20, marks.sectors[2].st2 = 0x20;
    marks.sectors[3].st1 = 0x20;
    marks.sectors[4].st1 = 0x01, marks.sectors[4].st2 = 0x01, marks.sectors[4].data.clear();
    marks.sectors[5].c = 7, marks.sectors[5].h = 1;
    marks.sectors[6].data.resize(100);
    hand_track none;
    none.formatted = false;
    hand_track unknown;  // rate and recording not given, 256-byte sectors
    unknown.size_code = 1;
    unknown.sectors = {{2, 1, 1, 1, 0, 0, test::pattern(256, 40)}, {2, 1, 2, 1, 0, 0, test::pattern(256, 41)}};
    const bytes file = extended_file(3, 2, {t, none, marks, none, none, unknown}, "LIBDSK 1.5.9");
    const disk::decoded_disk d = decoded(file);
    EXPECT_TRUE(test::same(encoded(d), file));

    hand_track plain = plain_track(0, 0, 9, 1, 50);
    plain.sectors[2].st1 = 0x01, plain.sectors[2].st2 = 0x01;
    const bytes standard = standard_file(2, 1, 0x1400, {plain, plain});
    const disk::decoded_disk s = decoded(standard);
    EXPECT_EQ(test::picture_difference(decoded(encoded(s)), s), "");
}

// What the container cannot hold is said, one line each in disk order, and the rest encoded.
TEST(DskEncode, SaysWhatItCannotHold)
{
    const bytes raw = test::pattern(4 * 2 * 9 * 512, 1);
    const disk::decoded_disk plain = from_raw(raw, 4, 2, 9, 1, 512);
    struct row {
        const char* name;
        std::function<void(disk::decoded_disk&)> change;
        disk::losses lost;
    };
    auto track = [](disk::decoded_disk& d, int c, int h) -> disk::decoded_track& { return d.tracks[static_cast<std::size_t>(c * 2 + h)]; };
    // A track recorded in FM, its sectors too.
    auto fm = [](disk::decoded_track& t) {
        t.density = disk::recording::fm;
        for (auto& s : t.sectors) s.density = disk::recording::fm;
    };
    const row rows[] = {
        {"nothing", [](disk::decoded_disk&) {}, {}},
        {"one FM track", [&](disk::decoded_disk& d) { fm(track(d, 0, 0)); }, {"track 0 side 0 is FM"}},
        {"three FM tracks",
         [&](disk::decoded_disk& d) {
             for (int c : {1, 2, 3}) fm(track(d, c, 1));
         },
         {"track 1 side 1 and 2 more tracks are FM"}},
        {"every track FM",
         [&](disk::decoded_disk& d) {
             for (auto& t : d.tracks) fm(t);
         },
         {"every track is FM"}},
        {"every track at 500 kbps",
         [](disk::decoded_disk& d) {
             for (auto& t : d.tracks) t.rate_kbps = 500;
         },
         {"every track is at 500 kbps"}},
        {"rates of their own",
         [&](disk::decoded_disk& d) {
             track(d, 2, 0).rate_kbps = 300, track(d, 3, 0).rate_kbps = 300;
             track(d, 1, 1).rate_kbps = 1000;
             track(d, 0, 0).rate_kbps = 0;
         },
         {"track 1 side 1 is at 1000 kbps", "track 2 side 0 and 1 more track are at 300 kbps"}},
        {"FM sectors on an MFM track", [&](disk::decoded_disk& d) { track(d, 1, 0).sectors[4].density = disk::recording::fm; },
         {"track 1 side 0 holds FM and MFM sectors"}},
        {"a status of no code",
         [&](disk::decoded_disk& d) {
             track(d, 2, 1).sectors[3].flags = disk::sector_other_status;
             track(d, 0, 1).sectors[0].flags = disk::sector_id_error | disk::sector_data_error;
         },
         {"track 0 side 1 sector 1 has CRC errors in both its ID and its data", "track 2 side 1 sector 4 has a status that dsk has no code for"}},
        {"data that reads as copies of a weak sector", [&](disk::decoded_disk& d) { track(d, 3, 1).sectors[8].id.size_code = 1; },
         {"track 3 side 1 sector 9 holds 512 bytes, which dsk takes for 2 copies of a weak 256-byte sector"}},
        {"30 sectors",
         [&](disk::decoded_disk& d) {
             auto& s = track(d, 1, 0).sectors;
             while (s.size() < 30) s.push_back(s.back());
         },
         {"track 1 side 0 holds 30 sectors, more than the 29 a track of dsk lists"}},
        {"more bytes than a track holds",
         [&](disk::decoded_disk& d) {
             for (auto& s : track(d, 2, 0).sectors) s.bytes = 8000;
         },
         {"track 2 side 0 holds 72000 bytes of sector data, more than the 65024 a track of dsk holds"}},
        {"a third side", [&](disk::decoded_disk& d) { track(d, 3, 1).head = 2; }, {"track 3 side 2 lies on a side that dsk does not have"}},
        {"a track twice", [&](disk::decoded_disk& d) { track(d, 3, 1).cylinder = 0; }, {"track 0 side 1 is on the disk twice: dsk holds the first only"}},
        {"cylinders past the last", [&](disk::decoded_disk& d) { track(d, 3, 0).cylinder = 102, track(d, 3, 1).cylinder = 150; },
         {"track 102 side 0 and 1 more track lie past the 204 tracks a file holds"}},
        {"a comment and write protection",
         [](disk::decoded_disk& d) {
             d.comment = "MY DISK";
             d.write_protected = true;
         },
         {"the disk's comment (7 bytes)", "the disk's write protection"}},
        {"a blank comment", [](disk::decoded_disk& d) { d.comment = std::string(16, '\0'); }, {}},
    };
    for (const row& r : rows) {
        disk::decoded_disk d = plain;
        r.change(d);
        disk::losses lost;
        const bytes file = encoded(d, &lost);
        EXPECT_EQ(lost, r.lost) << r.name;
        disk::decoded_disk back;
        std::string why;
        EXPECT_TRUE(disk::dsk_decode(file.data(), file.size(), back, why)) << r.name << ": " << why;
    }
}

// What a loss leaves: an FM track and a rate are written in the fields that libdsk reads, an
// unknown status as a data error, so that readers take the sector as suspect.
TEST(DskEncode, WritesWhatItCanOfALoss)
{
    disk::decoded_disk d = from_raw(test::pattern(3 * 512, 1), 1, 1, 3, 1, 512, 500);
    d.tracks[0].density = disk::recording::fm;
    for (auto& s : d.tracks[0].sectors) s.density = disk::recording::fm;
    d.tracks[0].sectors[1].flags = disk::sector_other_status;
    d.tracks[0].sectors[2].flags = disk::sector_other_status | disk::sector_deleted;
    disk::losses lost;
    const disk::decoded_disk back = decoded(encoded(d, &lost));
    EXPECT_EQ(lost, (disk::losses{"track 0 side 0 is FM", "track 0 side 0 is at 500 kbps",
                                  "track 0 side 0 sector 2 has a status that dsk has no code for",
                                  "track 0 side 0 sector 3 has a status that dsk has no code for"}));
    ASSERT_EQ(back.tracks.size(), 1u);
    EXPECT_EQ(back.tracks[0].density, disk::recording::fm);
    EXPECT_EQ(back.tracks[0].rate_kbps, 500);
    EXPECT_EQ(back.tracks[0].sectors[1].flags, disk::sector_data_error);
    EXPECT_EQ(back.tracks[0].sectors[2].flags, disk::sector_deleted);
}

// ---- Against the peers. ----

namespace {

bool have(const std::string& tool) { return test::run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0; }

// A sector as a track's MFM bit stream holds it: its ID field, and the data field after it.
struct stream_sector {
    disk::sector_id id{};
    bool id_sound = false, has_data = false, deleted = false, data_sound = false;
    bytes data;
};
struct stream_track {
    int cylinder = 0, head = 0;
    std::vector<stream_sector> sectors;
};

unsigned crc16(const bytes& data)
{
    unsigned crc = 0xFFFF;
    for (unsigned char b : data) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1) & 0xFFFF;
    }
    return crc;
}

// The tracks of an HxC MFM file (floptool's `mfm`): a header ("HXCMFM", tracks, sides, ..., the
// track list's offset at 15), per track its number, side, length and offset, and its bit stream
// first bit highest. A mark is three 0x4489 sync words (A1 without a clock bit) and the mark byte.
std::vector<stream_track> read_hxc_mfm(const bytes& file)
{
    std::vector<stream_track> out;
    if (file.size() < 19 || std::string(file.begin(), file.begin() + 6) != "HXCMFM") return out;
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | file.at(at + static_cast<std::size_t>(i));
        return v;
    };
    const int tracks = static_cast<int>(get(7, 2)) * static_cast<int>(file[9]);
    const std::size_t list = get(15, 4);
    for (int i = 0; i < tracks; ++i) {
        const std::size_t entry = list + 11 * static_cast<std::size_t>(i);
        stream_track& t = out.emplace_back();
        t.cylinder = static_cast<int>(get(entry, 2));
        t.head = file.at(entry + 2);
        const std::size_t length = get(entry + 3, 4), start = get(entry + 7, 4);
        const std::size_t bits = length * 8;
        auto bit = [&](std::size_t b) { return file.at(start + b / 8) >> (7 - b % 8) & 1; };
        auto byte_at = [&](std::size_t b) {
            unsigned v = 0;
            for (int k = 0; k < 8; ++k) v = v << 1 | bit(b + 1 + 2 * static_cast<std::size_t>(k));
            return static_cast<unsigned char>(v);
        };
        auto field = [&](std::size_t b, std::size_t n) {
            bytes v = {0xA1, 0xA1, 0xA1};
            for (std::size_t k = 0; k < n; ++k) v.push_back(byte_at(b + 16 * k));
            return v;
        };
        auto word_at = [&](std::size_t b) {
            unsigned v = 0;
            for (std::size_t k = 0; k < 16; ++k) v = v << 1 | bit(b + k);
            return v;
        };
        unsigned word = 0;
        for (std::size_t b = 0; b < bits; ++b) {
            word = (word << 1 | bit(b)) & 0xFFFF;
            if (word != 0x4489 || b + 1 < 16 || b + 1 + 16 * 3 > bits) continue;
            if (word_at(b + 1) != 0x4489 || word_at(b + 17) != 0x4489) continue;
            const std::size_t mark = b + 1 + 32;  // past the other two sync words
            const unsigned char kind = byte_at(mark);
            if (kind == 0xFE && mark + 16 * 7 <= bits) {
                const bytes id = field(mark, 7);
                stream_sector& s = t.sectors.emplace_back();
                s.id = {id[4], id[5], id[6], id[7]};
                s.id_sound = crc16(bytes(id.begin(), id.begin() + 8)) == (static_cast<unsigned>(id[8]) << 8 | id[9]);
                b = mark + 16 * 7 - 1;
                word = 0;
            } else if ((kind == 0xFB || kind == 0xF8) && !t.sectors.empty() && !t.sectors.back().has_data &&
                       t.sectors.back().id.size_code <= 6) {
                const std::size_t n = std::size_t{128} << t.sectors.back().id.size_code;
                if (mark + 16 * (n + 3) > bits) break;
                const bytes f = field(mark, n + 3);
                stream_sector& s = t.sectors.back();
                s.has_data = true;
                s.deleted = kind == 0xF8;
                s.data.assign(f.begin() + 4, f.begin() + 4 + static_cast<long>(n));
                s.data_sound = crc16(bytes(f.begin(), f.begin() + 4 + static_cast<long>(n))) ==
                               (static_cast<unsigned>(f[4 + n]) << 8 | f[5 + n]);
                b = mark + 16 * (n + 3) - 1;
                word = 0;
            }
        }
    }
    return out;
}

// A disk of cylinders x heads x 9 x 512, numbered from `first`, as libdsk names its format.
struct peer_disk {
    const char* name;
    int cylinders, heads, first;
    const char* libdsk_format;
    const char* floptool_raw;  // a floptool format of plain sectors in disk order, or ""
};
void PrintTo(const peer_disk& p, std::ostream* out) { *out << p.name; }

class DskPeerDisk : public testing::TestWithParam<peer_disk> {};

}  // namespace

// What the encoder writes, dsktrans reads as the raw disk, and floptool as the same tracks of
// sectors: each with its ID, in its place, sound, with its data.
TEST_P(DskPeerDisk, DsktransAndFloptoolReadWhatItWrites)
{
    const peer_disk& p = GetParam();
    if (!have("dsktrans") || !have("floptool")) GTEST_SKIP() << "dsktrans (libdsk-utils) or floptool (mame-tools) is missing";
    const bytes raw = test::pattern(static_cast<std::size_t>(p.cylinders * p.heads * 9 * 512), 7);
    const disk::decoded_disk d = from_raw(raw, p.cylinders, p.heads, 9, p.first, 512);
    test::temp_dir dir;
    test::write_file(dir / "disk.dsk", encoded(d));

    const test::run_result trans = test::run(dir.path(), std::string("dsktrans -itype edsk disk.dsk -otype raw -format ") +
                                                             p.libdsk_format + " libdsk.raw >/dev/null 2>dsktrans.err");
    ASSERT_EQ(trans.status, 0) << test::run(dir.path(), "cat dsktrans.err").output;
    EXPECT_TRUE(test::same(test::read_file(dir / "libdsk.raw"), raw));

    const test::run_result id = test::run(dir.path(), "floptool identify disk.dsk 2>&1");
    EXPECT_NE(id.output.find("CPC DSK Format"), std::string::npos) << id.output;
    const test::run_result mfm = test::run(dir.path(), "floptool flopconvert dsk mfm disk.dsk disk.mfm 2>&1");
    ASSERT_EQ(mfm.status, 0) << mfm.output;
    const std::vector<stream_track> tracks = read_hxc_mfm(test::read_file(dir / "disk.mfm"));
    ASSERT_EQ(tracks.size(), d.tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const stream_track& t = tracks[i];
        const disk::decoded_track& e = d.tracks[i];
        EXPECT_EQ(t.cylinder, e.cylinder);
        EXPECT_EQ(t.head, e.head);
        ASSERT_EQ(t.sectors.size(), e.sectors.size()) << "track " << i;
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const stream_sector& s = t.sectors[k];
            EXPECT_EQ(s.id.cylinder, e.sectors[k].id.cylinder);
            EXPECT_EQ(s.id.head, e.sectors[k].id.head);
            EXPECT_EQ(s.id.record, e.sectors[k].id.record);
            EXPECT_EQ(s.id.size_code, 2);
            EXPECT_TRUE(s.id_sound && s.has_data && !s.deleted && s.data_sound) << "track " << i << " sector " << k;
            EXPECT_TRUE(test::same(s.data, data_of(d, e.sectors[k]))) << "track " << i << " sector " << k;
        }
    }
    if (*p.floptool_raw) {
        const test::run_result plain = test::run(dir.path(), std::string("floptool flopconvert dsk ") + p.floptool_raw + " disk.dsk floptool.raw 2>&1");
        ASSERT_EQ(plain.status, 0) << plain.output;
        EXPECT_TRUE(test::same(test::read_file(dir / "floptool.raw"), raw));
    }
}

// What dsktrans writes, as Extended DSK and as standard DSK, decodes as the raw disk it was made
// from, each sector with its ID, in order, sound; and its Extended DSK encodes back byte for byte.
TEST_P(DskPeerDisk, ReadsWhatDsktransWrites)
{
    const peer_disk& p = GetParam();
    if (!have("dsktrans")) GTEST_SKIP() << "dsktrans (libdsk-utils) is missing";
    const bytes raw = test::pattern(static_cast<std::size_t>(p.cylinders * p.heads * 9 * 512), 9);
    test::temp_dir dir;
    test::write_file(dir / "disk.raw", raw);
    for (const std::string type : {"edsk", "dsk"}) {
        const test::run_result trans = test::run(dir.path(), std::string("dsktrans -itype raw -format ") + p.libdsk_format +
                                                                 " disk.raw -otype " + type + " disk.dsk >/dev/null 2>dsktrans.err");
        ASSERT_EQ(trans.status, 0) << test::run(dir.path(), "cat dsktrans.err").output;
        const bytes file = test::read_file(dir / "disk.dsk");
        const disk::decoded_disk d = decoded(file);
        EXPECT_TRUE(d.creator.starts_with("LIBDSK")) << d.creator;
        ASSERT_EQ(d.tracks.size(), static_cast<std::size_t>(p.cylinders * p.heads)) << type;
        for (std::size_t i = 0; i < d.tracks.size(); ++i) {
            const disk::decoded_track& t = d.tracks[i];
            EXPECT_EQ(t.cylinder * p.heads + t.head, static_cast<int>(i));
            EXPECT_EQ(t.rate_kbps, 250);
            EXPECT_EQ(t.density, disk::recording::mfm);
            ASSERT_EQ(t.sectors.size(), 9u);
            for (int k = 0; k < 9; ++k) {
                const disk::decoded_sector& s = t.sectors[static_cast<std::size_t>(k)];
                EXPECT_EQ(s.id.cylinder, t.cylinder);
                EXPECT_EQ(s.id.head, t.head);
                EXPECT_EQ(s.id.record, p.first + k);
                EXPECT_EQ(s.id.size_code, 2);
                EXPECT_EQ(s.flags, 0);
            }
        }
        EXPECT_TRUE(test::same(raw_of(d), raw)) << type;
        if (type == "edsk") {
            EXPECT_TRUE(test::same(encoded(d), file)) << "libdsk's own file, encoded again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, DskPeerDisk,
                         testing::Values(peer_disk{"amstrad", 40, 1, 0xC1, "cpcdata", ""},
                                         peer_disk{"pcw720", 80, 2, 1, "pcw720", "pc"}),
                         test::name_label<peer_disk>);

// floptool reads the marks the encoder writes: IDs of another track and the track's order kept,
// a deleted-data mark, a data CRC error. (floptool writes a data field with a bad CRC for an ID
// CRC error, ST1 0x20 without ST2 0x20, and for a sector without data, where the controller's
// status says otherwise: those are not held against it.)
TEST(DskPeers, FloptoolReadsTheMarks)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool (mame-tools) is missing";
    disk::decoded_disk d = from_raw(test::pattern(2 * 9 * 512, 3), 2, 1, 9, 0xC1, 512);
    std::vector<disk::decoded_sector>& s = d.tracks[0].sectors;
    std::swap(s[0], s[4]);
    s[1].flags = disk::sector_deleted;
    s[2].flags = disk::sector_data_error;
    s[3].id.cylinder = 5, s[3].id.head = 1;
    test::temp_dir dir;
    test::write_file(dir / "disk.dsk", encoded(d));
    const test::run_result mfm = test::run(dir.path(), "floptool flopconvert dsk mfm disk.dsk disk.mfm 2>&1");
    ASSERT_EQ(mfm.status, 0) << mfm.output;
    const std::vector<stream_track> tracks = read_hxc_mfm(test::read_file(dir / "disk.mfm"));
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_EQ(tracks[0].sectors.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        const stream_sector& t = tracks[0].sectors[k];
        EXPECT_EQ(t.id.cylinder, s[k].id.cylinder) << k;
        EXPECT_EQ(t.id.head, s[k].id.head) << k;
        EXPECT_EQ(t.id.record, s[k].id.record) << k;
        EXPECT_EQ(t.deleted, k == 1) << k;
        EXPECT_EQ(t.data_sound, k != 2) << k;
        EXPECT_TRUE(test::same(t.data, data_of(d, s[k]))) << k;
    }
}

// cpmtools, through libdsk, reads a CP/M disk that the encoder wrote: the Amstrad data format.
TEST(DskPeers, CpmtoolsReadsAFileOnIt)
{
    for (const char* tool : {"mkfs.cpm", "cpmcp", "cpmls"})
        if (!have(tool)) GTEST_SKIP() << tool << " is missing: install Debian's cpmtools";
    test::temp_dir dir;
    test::write_file(dir / "disk.raw", bytes(40 * 9 * 512, 0xE5));
    const bytes file = test::pattern(3000, 11);
    test::write_file(dir / "data.bin", file);
    ASSERT_EQ(test::run(dir.path(), "mkfs.cpm -f cpcdata disk.raw 2>&1 && cpmcp -f cpcdata disk.raw data.bin 0:data.bin 2>&1").status, 0);
    const disk::decoded_disk d = from_raw(test::read_file(dir / "disk.raw"), 40, 1, 9, 0xC1, 512);
    test::write_file(dir / "disk.dsk", encoded(d));
    const test::run_result ls = test::run(dir.path(), "cpmls -T edsk -f cpcdata disk.dsk 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_EQ(ls.output, "0:\ndata.bin\n");
    const test::run_result cp = test::run(dir.path(), "cpmcp -T edsk -f cpcdata disk.dsk 0:data.bin back.bin 2>&1");
    ASSERT_EQ(cp.status, 0) << cp.output;
    EXPECT_TRUE(test::same(test::read_file(dir / "back.bin"), file));
}

// An FM disk is a loss for DSK (most readers take every track as MFM, floptool among them), but
// written all the same it keeps FM in the track's recording field, which libdsk reads: dsktrans
// reads it under its FM format as the raw disk, and the same disk written as MFM it refuses there.
TEST(DskPeers, DsktransReadsTheRecordingOfAnFmDisk)
{
    if (!have("dsktrans")) GTEST_SKIP() << "dsktrans (libdsk-utils) is missing";
    const bytes raw = test::pattern(40 * 10 * 256, 5);
    disk::decoded_disk d = from_raw(raw, 40, 1, 10, 0, 256);
    for (disk::decoded_track& t : d.tracks) {
        t.density = disk::recording::fm;
        for (disk::decoded_sector& s : t.sectors) s.density = disk::recording::fm;
    }
    disk::losses lost;
    test::temp_dir dir;
    test::write_file(dir / "disk.dsk", encoded(d, &lost));
    EXPECT_EQ(lost, disk::losses{"every track is FM"});
    ASSERT_EQ(test::run(dir.path(), "dsktrans -itype edsk disk.dsk -otype raw -format bbc100 fm.raw >/dev/null 2>&1").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "fm.raw"), raw));
    test::write_file(dir / "mfm.dsk", encoded(from_raw(raw, 40, 1, 10, 0, 256)));
    EXPECT_NE(test::run(dir.path(), "dsktrans -itype edsk mfm.dsk -otype raw -format bbc100 mfm.raw >/dev/null 2>&1").status, 0);
}
