// The HFE container: files built bit for bit by the test from the container's description (apart
// from the encoder) decoded, with every kind of sector and mark, a stream that slips, a sector
// across the index, version 3's opcodes and a single-density disk as a Gotek user keeps one;
// damaged and hostile files refused or read in bounded time; the encoder's bytes pinned, its
// gap 3, its speeds and its losses; round trips of the built-in formats' disks; and floptool
// (mame-tools) reading what the encoder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "codec_support.h"
#include "decoded_compare.h"
#include "hfe.h"
#include "hfe_check.h"
#include "support.h"

using test::bytes;

namespace {

unsigned crc16(const bytes& data)
{
    unsigned crc = 0xFFFF;
    for (unsigned char b : data) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1) & 0xFFFF;
    }
    return crc;
}

// ---- Files built by hand, from the container's description. ----

// A track's bit cells in the order they pass the head.
struct cells {
    std::vector<bool> c;
    bool last = false;  // MFM: the last data bit

    void word(unsigned w, int n)
    {
        for (int k = n - 1; k >= 0; --k) c.push_back(w >> k & 1);
    }
    // MFM: a clock cell and a data cell a bit; the clock is 1 between two zero bits.
    void mfm(unsigned char b, int count = 1)
    {
        for (int i = 0; i < count; ++i)
            for (int k = 7; k >= 0; --k) {
                const bool d = b >> k & 1;
                c.push_back(!last && !d);
                c.push_back(d);
                last = d;
            }
    }
    void mfm(const bytes& b)
    {
        for (unsigned char x : b) mfm(x);
    }
    // Three A1 with a clock missing (cells 0x4489), or three C2 (0x5224).
    void a1_sync()
    {
        for (int k = 0; k < 3; ++k) word(0x4489, 16);
        last = true;
    }
    void c2_sync()
    {
        for (int k = 0; k < 3; ++k) word(0x5224, 16);
        last = false;
    }
    // FM: clock and data cells by turns, each cell kept as a 0 and the cell.
    void fm_mark(unsigned char clock, unsigned char data)
    {
        for (int k = 7; k >= 0; --k) {
            c.push_back(false);
            c.push_back(clock >> k & 1);
            c.push_back(false);
            c.push_back(data >> k & 1);
        }
    }
    void fm(unsigned char b, int count = 1)
    {
        for (int i = 0; i < count; ++i) fm_mark(0xFF, b);
    }
    void fm(const bytes& b)
    {
        for (unsigned char x : b) fm(x);
    }
    // Gap bytes up to `bytes` bytes of the file, the last one cut where they end inside it.
    void to_length(std::size_t bytes, bool is_fm)
    {
        while (c.size() < bytes * 8) is_fm ? fm(0xFF) : mfm(0x4E);
        c.resize(bytes * 8);
    }
};

struct hand_sector {
    unsigned char c, h, r, n;
    bytes data;  // none: an ID without a data field
    unsigned char mark = 0xFB;
    bool bad_id = false, bad_data = false;  // written with the complement of the CRC
};

unsigned char hi(unsigned v) { return static_cast<unsigned char>(v >> 8); }
unsigned char lo(unsigned v) { return static_cast<unsigned char>(v & 0xFF); }

void mfm_id(cells& t, const hand_sector& s)
{
    t.mfm(0x00, 12);
    t.a1_sync();
    const bytes id = {0xA1, 0xA1, 0xA1, 0xFE, s.c, s.h, s.r, s.n};
    const unsigned crc = crc16(id) ^ (s.bad_id ? 0xFFFF : 0);
    t.mfm(bytes(id.begin() + 3, id.end()));
    t.mfm({hi(crc), lo(crc)});
}
void mfm_data(cells& t, const hand_sector& s, int gap2 = 22)
{
    t.mfm(0x4E, gap2);
    t.mfm(0x00, 12);
    t.a1_sync();
    bytes field = {0xA1, 0xA1, 0xA1, s.mark};
    field.insert(field.end(), s.data.begin(), s.data.end());
    const unsigned crc = crc16(field) ^ (s.bad_data ? 0xFFFF : 0);
    t.mfm(bytes(field.begin() + 3, field.end()));
    t.mfm({hi(crc), lo(crc)});
}
void mfm_sector(cells& t, const hand_sector& s, int gap3)
{
    mfm_id(t, s);
    if (!s.data.empty()) mfm_data(t, s);
    t.mfm(0x4E, gap3);
}
void mfm_start(cells& t)
{
    t.mfm(0x4E, 80);
    t.mfm(0x00, 12);
    t.c2_sync();
    t.mfm(0xFC);
    t.mfm(0x4E, 50);
}
// An MFM track as IBM's System/34 lays it out, `revolution` bytes of the file a side.
cells mfm_track(const std::vector<hand_sector>& sectors, int gap3, std::size_t revolution = 12500)
{
    cells t;
    mfm_start(t);
    for (const hand_sector& s : sectors) mfm_sector(t, s, gap3);
    t.to_length(revolution, false);
    return t;
}

void fm_sector(cells& t, const hand_sector& s, int gap3, int gap2 = 11)
{
    t.fm(0x00, 6);
    t.fm_mark(0xC7, 0xFE);
    const bytes id = {0xFE, s.c, s.h, s.r, s.n};
    const unsigned crc = crc16(id) ^ (s.bad_id ? 0xFFFF : 0);
    t.fm(bytes(id.begin() + 1, id.end()));
    t.fm({hi(crc), lo(crc)});
    if (!s.data.empty()) {
        t.fm(0xFF, gap2);
        t.fm(0x00, 6);
        t.fm_mark(0xC7, s.mark);
        bytes field = {s.mark};
        field.insert(field.end(), s.data.begin(), s.data.end());
        const unsigned dcrc = crc16(field) ^ (s.bad_data ? 0xFFFF : 0);
        t.fm(s.data);
        t.fm({hi(dcrc), lo(dcrc)});
    }
    t.fm(0xFF, gap3);
}
// An FM track as the IBM 3740 lays it out (gap 1 of `gap1` bytes).
cells fm_track(const std::vector<hand_sector>& sectors, int gap3, std::size_t revolution = 12500, int gap1 = 26)
{
    cells t;
    t.fm(0xFF, 40);
    t.fm(0x00, 6);
    t.fm_mark(0xD7, 0xFC);
    t.fm(0xFF, gap1);
    for (const hand_sector& s : sectors) fm_sector(t, s, gap3);
    t.to_length(revolution, true);
    return t;
}

// Cells as the file holds them: 8 a byte, the first the least significant bit.
bytes packed(const std::vector<bool>& c, std::size_t from = 0, std::size_t to = std::string::npos)
{
    to = std::min(to, c.size());
    bytes b((to - from + 7) / 8, 0);
    for (std::size_t i = from; i < to; ++i)
        if (c[i]) b[(i - from) / 8] = static_cast<unsigned char>(b[(i - from) / 8] | 1u << ((i - from) % 8));
    return b;
}

struct hand_file {
    std::string signature = "HXCPICFE";
    int sides = 1;
    unsigned char encoding = 0, interface_mode = 7, write_allowed = 0xFF;
    int rate = 250, rpm = 300;
    int alternate[2] = {-1, -1};                  // cylinder 0's own encoding on each side, or none
    std::vector<std::array<bytes, 2>> cylinders;  // each side's bytes as the file holds them
};

void put2(bytes& b, std::size_t at, unsigned v)
{
    b[at] = lo(v);
    b[at + 1] = hi(v);
}

// The header block (0xFF past its fields), the track list from block 1, then each cylinder's
// blocks of 256 bytes of side 0 and 256 of side 1 (zeros where a side has none).
bytes file_of(const hand_file& f)
{
    bytes out(512, 0xFF);
    std::copy(f.signature.begin(), f.signature.end(), out.begin());
    out[8] = 0;
    out[9] = static_cast<unsigned char>(f.cylinders.size());
    out[10] = static_cast<unsigned char>(f.sides);
    out[11] = f.encoding;
    put2(out, 12, static_cast<unsigned>(f.rate));
    put2(out, 14, static_cast<unsigned>(f.rpm));
    out[16] = f.interface_mode;
    out[17] = 0;
    put2(out, 18, 1);
    out[20] = f.write_allowed;
    out[21] = 0xFF;
    for (int s = 0; s < 2; ++s)
        if (f.alternate[s] >= 0) {
            out[22 + 2 * static_cast<std::size_t>(s)] = 0x00;
            out[23 + 2 * static_cast<std::size_t>(s)] = static_cast<unsigned char>(f.alternate[s]);
        }
    const std::size_t list_blocks = std::max<std::size_t>(1, (f.cylinders.size() * 4 + 511) / 512);
    out.resize(512 * (1 + list_blocks), 0xFF);
    for (std::size_t c = 0; c < f.cylinders.size(); ++c) {
        const std::size_t length = std::max(f.cylinders[c][0].size(), f.cylinders[c][1].size());
        const std::size_t start = out.size();
        out.resize(start + (length + 255) / 256 * 512, 0);
        put2(out, 512 + 4 * c, static_cast<unsigned>(start / 512));
        put2(out, 512 + 4 * c + 2, static_cast<unsigned>(2 * length));
        for (int s = 0; s < 2; ++s) {
            const bytes& side = f.cylinders[c][static_cast<std::size_t>(s)];
            for (std::size_t i = 0; i < side.size(); ++i) out[start + i / 256 * 512 + 256 * static_cast<std::size_t>(s) + i % 256] = side[i];
        }
    }
    return out;
}

// ---- Decoded disks. ----

disk::decoded_disk decoded(const bytes& file) { return test::decoded_by(disk::hfe_decode, file); }

bytes encoded(const disk::decoded_disk& d, disk::losses* lost = nullptr) { return test::encoded_by(disk::hfe_encode, d, lost); }

using test::data_of;

// Appends a track of `count` sound sectors of `size` bytes numbered from `first`, its data the
// test's pattern.
disk::decoded_track& add_track(disk::decoded_disk& d, int cylinder, int head, int count, int size, int rate,
                               disk::recording density = disk::recording::mfm, int first = 1)
{
    disk::decoded_track& t = d.tracks.emplace_back();
    t.cylinder = cylinder, t.head = head, t.rate_kbps = rate, t.density = density;
    for (int k = 0; k < count; ++k) {
        disk::decoded_sector& s = t.sectors.emplace_back();
        s.id = {static_cast<std::uint8_t>(cylinder), static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(first + k),
                static_cast<std::uint8_t>(disk::size_code_of(size))};
        s.density = density;
        const bytes data = test::pattern(static_cast<std::size_t>(size), static_cast<unsigned>(cylinder * 131 + head * 37 + k));
        s.bytes = static_cast<std::uint32_t>(size);
        s.at = d.add_data(data.data(), data.size());
    }
    return t;
}

// A disk of `cylinders` x `heads` tracks of `count` x `size`, all MFM at `rate`.
disk::decoded_disk plain_disk(int cylinders, int heads, int count, int size, int rate = 250)
{
    disk::decoded_disk d;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) add_track(d, c, h, count, size, rate);
    return d;
}

// The sectors' data in disk order: the raw disk.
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

// Marks a track as the round trips want them: deleted data, a data CRC error, both, an ID CRC
// error, an ID without data, an ID of another track, and the sectors in another order.
void mark(disk::decoded_track& t)
{
    auto& s = t.sectors;
    ASSERT_GE(s.size(), 8u);
    s[0].flags = disk::sector_deleted;
    s[1].flags = disk::sector_data_error;
    s[2].flags = disk::sector_deleted | disk::sector_data_error;
    s[3].flags = disk::sector_id_error;
    s[4].flags = disk::sector_no_data;
    s[4].bytes = 0;
    s[5].id.cylinder = static_cast<std::uint8_t>(t.cylinder + 5), s[5].id.head = static_cast<std::uint8_t>(1 - t.head);
    std::vector<disk::decoded_sector> order;
    for (std::size_t k = 0; k < s.size(); k += 2) order.push_back(s[k]);
    for (std::size_t k = 1; k < s.size(); k += 2) order.push_back(s[k]);
    s = order;
}

}  // namespace

// ---- Recognising. ----

TEST(HfeRecognise, TakesEitherSignatureAlone)
{
    struct row {
        const char* name;
        std::string bytes;
        bool hfe;
    };
    const row rows[] = {
        {"version 1", "HXCPICFE\0\x50\x02", true},
        {"version 3", "HXCHFEV3", true},
        {"cut after the signature", "HXCPICFE", true},
        {"cut inside it", "HXCPICF", false},
        {"lower case", "hxcpicfe", false},
        {"the HxC MFM file", "HXCMFM\0\0", false},
        {"empty", "", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(disk::hfe_recognise(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size()), r.hfe) << r.name;
}

// ---- Decoding. ----

namespace {

// Cylinder 0 side 0 of the hand-built disk: every kind of sector, a stream that slips, and a
// sector across the index. `kinds` says what each one decodes to.
struct kind {
    unsigned char c, h, r, n;
    std::uint8_t flags;
    bytes data;
};
cells every_kind_track(std::vector<kind>& kinds, std::size_t* first_data = nullptr)
{
    const bytes a = test::pattern(256, 1), b = test::pattern(256, 2), e = test::pattern(256, 3), x = test::pattern(256, 4);
    cells t;
    mfm_start(t);
    mfm_sector(t, {0, 0, 3, 1, a}, 54);                                 // sound, out of order
    mfm_sector(t, {0, 0, 1, 1, b, 0xF8}, 54);                           // deleted data
    mfm_sector(t, {0, 0, 2, 1, e, 0xFB, false, true}, 54);              // a data CRC error
    mfm_sector(t, {0, 0, 4, 1, a, 0xFB, true}, 54);                     // an ID CRC error, its data read
    mfm_sector(t, {0, 0, 5, 1, {}}, 54);                                // an ID without data
    mfm_sector(t, {5, 1, 6, 1, b}, 54);                                 // an ID of another track
    t.c.push_back(false);                                               // the stream slips a cell
    t.c.push_back(true);
    t.c.push_back(false);
    mfm_sector(t, {0, 0, 7, 1, x}, 54);                                 // found all the same
    mfm_id(t, {0, 0, 8, 1, {}});                                        // its data mark too late:
    mfm_data(t, {0, 0, 8, 1, a}, 40);                                   // no data, the field passed over
    t.mfm(0x4E, 54);
    mfm_data(t, {0, 0, 0, 1, b}, 22);                                   // a data field of no ID
    t.mfm(0x4E, 54);
    mfm_sector(t, {0, 0, 9, 7, a}, 54);                                 // size code 7: no data read
    t.mfm(0x00, 12);                                                    // one sync alone, as noise may
    t.word(0x4489, 16);                                                 // look: no mark
    t.mfm({0xFE, 0, 0, 11, 1});
    t.mfm(0x4E, 54);
    const std::size_t cut = t.c.size() + 16 * (22 + 40 + 100);          // 100 bytes into the next data
    mfm_sector(t, {0, 0, 10, 1, e}, 54);
    t.to_length(12500, false);
    // Turned so that the index falls inside the last sector's data: read on from the start.
    std::rotate(t.c.begin(), t.c.begin() + static_cast<long>(cut), t.c.end());
    // The first sector's data: past the start (146 bytes), its ID (22), gap 2, sync and mark (38).
    if (first_data) *first_data = t.c.size() - cut + 16 * (146 + 22 + 38);
    kinds = {{0, 0, 3, 1, 0, a},
             {0, 0, 1, 1, disk::sector_deleted, b},
             {0, 0, 2, 1, disk::sector_data_error, e},
             {0, 0, 4, 1, disk::sector_id_error, a},
             {0, 0, 5, 1, disk::sector_no_data, {}},
             {5, 1, 6, 1, 0, b},
             {0, 0, 7, 1, 0, x},
             {0, 0, 8, 1, disk::sector_no_data, {}},
             {0, 0, 9, 7, disk::sector_no_data, {}},
             {0, 0, 10, 1, 0, e}};
    return t;
}

void expect_kinds(const disk::decoded_disk& d, const disk::decoded_track& t, const std::vector<kind>& kinds, disk::recording density)
{
    EXPECT_EQ(t.density, density);
    ASSERT_EQ(t.sectors.size(), kinds.size()) << "track " << t.cylinder << " side " << t.head;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const disk::decoded_sector& s = t.sectors[k];
        EXPECT_EQ(s.id.cylinder, kinds[k].c) << k;
        EXPECT_EQ(s.id.head, kinds[k].h) << k;
        EXPECT_EQ(s.id.record, kinds[k].r) << k;
        EXPECT_EQ(s.id.size_code, kinds[k].n) << k;
        EXPECT_EQ(s.flags, kinds[k].flags) << k;
        EXPECT_EQ(s.density, density) << k;
        EXPECT_TRUE(test::same(data_of(d, s), kinds[k].data)) << k;
    }
}

// The other tracks of the hand-built disk: FM on cylinder 0 side 1 by the alternate encoding
// fields, FM on cylinder 1 side 0 though the header says MFM, cells that never sync.
std::vector<hand_sector> fm_sectors()
{
    return {{0, 1, 1, 0, test::pattern(128, 5)}, {0, 1, 2, 0, test::pattern(128, 6), 0xF8}, {0, 1, 3, 0, test::pattern(128, 7), 0xFB, false, true}};
}
bytes noise(std::size_t n)
{
    bytes b = test::pattern(n, 99);
    for (unsigned char& x : b) x = static_cast<unsigned char>(x | 0x11);  // flux every 4th cell: no sync, no FM mark
    return b;
}

hand_file every_kind_file(std::vector<kind>& kinds)
{
    hand_file f;
    f.sides = 2;
    f.write_allowed = 0;
    f.alternate[1] = 2;
    f.cylinders.push_back({packed(every_kind_track(kinds).c), packed(fm_track(fm_sectors(), 27).c)});
    std::vector<hand_sector> other = fm_sectors();
    for (hand_sector& s : other) s.c = 1, s.h = 0;
    f.cylinders.push_back({packed(fm_track(other, 27).c), noise(12500)});
    f.cylinders.push_back({bytes{}, bytes{}});  // no cells at all
    return f;
}

std::vector<kind> fm_kinds(unsigned char c, unsigned char h)
{
    return {{c, h, 1, 0, 0, test::pattern(128, 5)},
            {c, h, 2, 0, disk::sector_deleted, test::pattern(128, 6)},
            {c, h, 3, 0, disk::sector_data_error, test::pattern(128, 7)}};
}

}  // namespace

// A file built bit for bit: every kind of sector with its ID as it is, in the order of the
// track from the index, its flags and data; FM tracks by the alternate fields and found where the
// header says MFM; tracks without sectors kept; the rate and the write protection.
TEST(HfeDecode, ReadsEveryKindOfSector)
{
    std::vector<kind> kinds;
    const disk::decoded_disk d = decoded(file_of(every_kind_file(kinds)));
    EXPECT_TRUE(d.write_protected);
    ASSERT_EQ(d.tracks.size(), 6u);
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        EXPECT_EQ(d.tracks[i].cylinder, static_cast<int>(i / 2));
        EXPECT_EQ(d.tracks[i].head, static_cast<int>(i % 2));
        EXPECT_EQ(d.tracks[i].rate_kbps, 250);
    }
    expect_kinds(d, d.tracks[0], kinds, disk::recording::mfm);
    expect_kinds(d, d.tracks[1], fm_kinds(0, 1), disk::recording::fm);
    expect_kinds(d, d.tracks[2], fm_kinds(1, 0), disk::recording::fm);
    for (std::size_t i : {3u, 4u, 5u}) {
        EXPECT_TRUE(d.tracks[i].sectors.empty()) << i;
        EXPECT_EQ(d.tracks[i].density, disk::recording::mfm) << i;
    }
}

// Version 3: no-ops, the index, a bit rate and bits skipped change none of the cells; a byte of
// random cells inside a sector's data makes a data CRC error of it.
TEST(HfeDecode, ReadsVersionThreeOpcodes)
{
    std::vector<kind> kinds;
    hand_file f = every_kind_file(kinds);
    f.signature = "HXCHFEV3";
    std::size_t first_data = 0;
    const std::vector<bool> c = every_kind_track(kinds, &first_data).c;
    // The opcodes as the file holds them: their bits reversed, as the cells' are.
    const auto rev = [](unsigned v) {
        unsigned r = 0;
        for (int k = 0; k < 8; ++k) r |= (v >> k & 1) << (7 - k);
        return static_cast<unsigned char>(r);
    };
    bytes side;
    auto cells_from = [&](std::size_t from, std::size_t to) {
        const bytes b = packed(c, from, to);
        side.insert(side.end(), b.begin(), b.end());
    };
    cells_from(0, 800);
    side.push_back(rev(0xF0));  // no-op
    side.push_back(rev(0xF1));  // the index
    side.push_back(rev(0xF2));  // a bit rate
    side.push_back(rev(72));
    cells_from(800, 1600);
    // Bits skipped: the byte after the count holds `skip` cells that are not the track's (flux,
    // which would break its MFM), then 8 - `skip` that are; twice, 3 and 5, with 100 bytes of
    // cells between that lie across the file's bytes.
    const auto skip = [&](std::size_t at, unsigned n) {
        side.push_back(rev(0xF3));
        side.push_back(rev(n));
        side.push_back(static_cast<unsigned char>(((1u << n) - 1) | packed(c, at, at + 8 - n)[0] << n));
    };
    skip(1600, 3);
    cells_from(1605, 2405);
    skip(2405, 5);
    // Random cells in place of 8 of the track's, 10 bytes into the first sector's data.
    const std::size_t weak = 2408 + (first_data + 16 * 10 - 2408) / 8 * 8;
    cells_from(2408, weak);
    side.push_back(rev(0xF4));
    cells_from(weak + 8, c.size());
    f.cylinders[0][0] = side;
    const disk::decoded_disk d = decoded(file_of(f));
    ASSERT_EQ(d.tracks.size(), 6u);
    kinds[0].flags = disk::sector_data_error;
    kinds[0].data = data_of(d, d.tracks[0].sectors.at(0));
    EXPECT_FALSE(test::same(kinds[0].data, test::pattern(256, 1)));
    expect_kinds(d, d.tracks[0], kinds, disk::recording::mfm);
    expect_kinds(d, d.tracks[1], fm_kinds(0, 1), disk::recording::fm);
}

// A single-density disk as a Gotek user keeps it: the header says IBM FM at 250 kbit/s and 300
// RPM, each FM cell stored as a 0 and then the cell; laid out with gaps of its own (gap 1 of 16,
// gap 3 of 14), its sectors interleaved. Every sector is read, and the disk encodes back the same.
TEST(HfeDecode, ReadsASingleDensityDiskAsAGotekKeepsIt)
{
    hand_file f;
    f.encoding = 2;
    const int order[10] = {1, 4, 7, 10, 3, 6, 9, 2, 5, 8};
    for (int c = 0; c < 40; ++c) {
        std::vector<hand_sector> sectors;
        for (int r : order)
            sectors.push_back({static_cast<unsigned char>(c), 0, static_cast<unsigned char>(r), 1,
                               test::pattern(256, static_cast<unsigned>(c * 10 + r))});
        f.cylinders.push_back({packed(fm_track(sectors, 14, 12500, 16).c), bytes{}});
    }
    const disk::decoded_disk d = decoded(file_of(f));
    ASSERT_EQ(d.tracks.size(), 40u);
    for (int c = 0; c < 40; ++c) {
        const disk::decoded_track& t = d.tracks[static_cast<std::size_t>(c)];
        EXPECT_EQ(t.cylinder, c);
        EXPECT_EQ(t.head, 0);
        EXPECT_EQ(t.density, disk::recording::fm);
        EXPECT_EQ(t.rate_kbps, 250);
        ASSERT_EQ(t.sectors.size(), 10u) << c;
        for (std::size_t k = 0; k < 10; ++k) {
            const disk::decoded_sector& s = t.sectors[k];
            EXPECT_EQ(s.id.cylinder, c);
            EXPECT_EQ(s.id.record, order[k]);
            EXPECT_EQ(s.flags, 0);
            EXPECT_TRUE(test::same(data_of(d, s), test::pattern(256, static_cast<unsigned>(c * 10 + order[k])))) << c << " " << k;
        }
    }
    EXPECT_EQ(test::picture_difference(decoded(encoded(d)), d), "");
}

// A damaged file is refused with the reason and the track, and keeps the tracks before the damage.
TEST(HfeDecode, RefusesDamagedFiles)
{
    const bytes file = encoded(plain_disk(3, 2, 4, 256));
    constexpr std::size_t second = 1024 + 49 * 512;  // 12,500 bytes a side in 49 blocks
    struct row {
        const char* name;
        std::function<void(bytes&)> damage;
        std::string why;
        std::size_t kept;
    };
    const row rows[] = {
        {"not hfe", [](bytes& f) { f[3] = 'x'; }, "the file does not begin with \"HXCPICFE\" or \"HXCHFEV3\", as an hfe file does", 0},
        {"cut inside the header", [](bytes& f) { f.resize(20); }, "the file ends inside its header", 0},
        {"cut inside the track list", [](bytes& f) { f.resize(520); }, "the track list runs past the end of the file", 0},
        {"a track list past the end", [](bytes& f) { f[18] = 0x00, f[19] = 0x10; }, "the track list runs past the end of the file", 0},
        {"a track list in the header", [](bytes& f) { f[18] = 0; }, "the header puts the track list in block 0, the header's own", 0},
        {"three sides", [](bytes& f) { f[10] = 3; }, "the header gives 3 sides", 0},
        {"no sides", [](bytes& f) { f[10] = 0; }, "the header gives 0 sides", 0},
        {"cut inside a cylinder", [&](bytes& f) { f.resize(second + 1000); }, "track 1 side 0: its bit cells run past the end of the file", 2},
        {"cut inside the last side 1", [](bytes& f) { f.resize(f.size() - 300); }, "track 2 side 1: its bit cells run past the end of the file", 5},
        {"an offset past the end", [](bytes& f) { f[512 + 4] = 0xFF, f[512 + 5] = 0xFF; }, "track 1 side 0: its bit cells run past the end of the file", 2},
        {"a length that lies", [](bytes& f) { f[512 + 10] = 0xFF, f[512 + 11] = 0xFF; }, "track 2 side 0: its bit cells run past the end of the file", 4},
        {"more cylinders than the file", [](bytes& f) { f[9] = 4; }, "track 3 side 0: its bit cells run past the end of the file", 6},
    };
    for (const row& r : rows) {
        bytes f = file;
        r.damage(f);
        disk::decoded_disk d;
        std::string why;
        EXPECT_FALSE(disk::hfe_decode(f.data(), f.size(), d, why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        EXPECT_EQ(d.tracks.size(), r.kept) << r.name;
    }
}

// Inputs made to cost time are read in bounded time: cells that never sync on every track of the
// largest file there is (each track as long as a track can be, all on the same bytes); tracks
// full of IDs of 8 KiB sectors each followed by a data mark in error, read into one another until
// the data passes 16 MiB.
TEST(HfeDecode, BoundedOnHostileFiles)
{
    const auto hostile = [](const bytes& side_cells, const char* signature = "HXCPICFE") {
        hand_file f;
        f.signature = signature;
        f.sides = 2;
        bytes file = file_of(f);
        file[9] = 255;
        file.resize(512 * 3, 0);
        for (int c = 0; c < 255; ++c) {
            put2(file, 512 + 4 * static_cast<std::size_t>(c), 3);
            put2(file, 512 + 4 * static_cast<std::size_t>(c) + 2, 0xFFFE);
        }
        file.resize(512 * 3 + 0x7FFF / 256 * 512 + 512, 0);
        for (int s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < 0x7FFF; ++i) file[512 * 3 + i / 256 * 512 + 256 * static_cast<std::size_t>(s) + i % 256] = side_cells[i % side_cells.size()];
        return file;
    };
    {
        const bytes file = hostile(noise(0x7FFF));
        const auto start = std::chrono::steady_clock::now();
        const disk::decoded_disk d = decoded(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(d.tracks.size(), 510u);
        EXPECT_TRUE(std::all_of(d.tracks.begin(), d.tracks.end(), [](const disk::decoded_track& t) { return t.sectors.empty(); }));
        std::cout << "510 tracks of noise: " << seconds * 1000 << " ms\n";
    }
    {
        // Version 3, a bit skipped at the start: every cell after it lies across the bytes.
        bytes cells = noise(0x7FFF);
        cells[0] = 0xCF, cells[1] = 0x80;  // skip bits: 1
        const bytes file = hostile(cells, "HXCHFEV3");
        const auto start = std::chrono::steady_clock::now();
        const disk::decoded_disk d = decoded(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(d.tracks.size(), 510u);
        std::cout << "510 tracks of noise, version 3, a bit skipped: " << seconds * 1000 << " ms\n";
    }
    {
        cells t;
        while (t.c.size() < 8 * 0x7FFF) {
            mfm_id(t, {0, 0, 1, 6, {}});
            mfm_data(t, {0, 0, 1, 6, bytes(1, 0)}, 4);
        }
        const bytes file = hostile(packed(t.c));
        disk::decoded_disk d;
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(disk::hfe_decode(file.data(), file.size(), d, why));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_TRUE(why.ends_with(": the sectors' data passes 16 MiB, the most an image holds")) << why;
        std::cout << "8 KiB sectors into one another: " << seconds * 1000 << " ms\n";
    }
}

// ---- Encoding. ----

// The bytes of the file, as the test lays them out by hand: the header (v1, MFM with cylinder 0
// side 0 in FM by the alternate fields, 250 kbit/s, 300 RPM, a Shugart drive, write protected),
// the track list, and each track as System/34 or 3740 format it, with the classic gap 3 where it
// fits one revolution and gap 3 shrunk where it does not (10 x 512 bytes: 36), the marks as the
// flags say, a wrong CRC as the right one's complement.
TEST(HfeEncode, WritesEachTrackAsAControllerFormatsIt)
{
    disk::decoded_disk d;
    d.write_protected = true;
    add_track(d, 0, 0, 16, 128, 250, disk::recording::fm);
    disk::decoded_track& t1 = add_track(d, 0, 1, 16, 256, 250);
    mark(t1);
    add_track(d, 1, 0, 10, 512, 250);
    add_track(d, 1, 1, 10, 512, 250);

    hand_file f;
    f.sides = 2;
    f.write_allowed = 0;
    f.alternate[0] = 2;
    const auto hand = [&](const disk::decoded_track& t) {
        std::vector<hand_sector> sectors;
        for (const disk::decoded_sector& s : t.sectors) {
            hand_sector h{s.id.cylinder, s.id.head, s.id.record, s.id.size_code, s.flags & disk::sector_no_data ? bytes{} : data_of(d, s)};
            h.mark = s.flags & disk::sector_deleted ? 0xF8 : 0xFB;
            h.bad_id = s.flags & disk::sector_id_error;
            h.bad_data = s.flags & disk::sector_data_error;
            sectors.push_back(h);
        }
        return sectors;
    };
    f.cylinders.push_back({packed(fm_track(hand(d.tracks[0]), 27).c), packed(mfm_track(hand(d.tracks[1]), 54).c)});
    f.cylinders.push_back({packed(mfm_track(hand(d.tracks[2]), 36).c), packed(mfm_track(hand(d.tracks[3]), 36).c)});
    const bytes written = encoded(d);
    EXPECT_TRUE(test::same(written, file_of(f)));
    EXPECT_TRUE(test::same(encoded(decoded(written)), written)) << "its own file, decoded and encoded again";
    // And appended.
    bytes out = {1, 2, 3};
    disk::losses lost;
    disk::hfe_encode(d, std::nullopt, out, lost);
    EXPECT_EQ(lost, disk::losses{});
    EXPECT_TRUE(test::same(bytes(out.begin() + 3, out.end()), written));
}

// The speed and the drive from the rate: 250 kbit/s at 300 RPM on a Shugart drive for a disk at
// 250 or 300 kbps or none said, single-sided where no track is of side 1; 500 at 360 RPM on a
// high-density one for a 2HD disk, at 300 RPM where only that holds its tracks (18 x 512); an FM
// disk in FM, at twice its rate in the cells.
TEST(HfeEncode, TakesTheSpeedFromTheRate)
{
    struct row {
        const char* name;
        disk::decoded_disk d;
        unsigned char sides, encoding, interface_mode;
        unsigned rate, rpm, side_bytes;
    };
    disk::decoded_disk fm;
    for (int c = 0; c < 2; ++c) add_track(fm, c, 0, 26, 128, 500, disk::recording::fm);
    const row rows[] = {
        {"2D", plain_disk(2, 2, 16, 256), 2, 0, 7, 250, 300, 12500},
        {"300 kbps", plain_disk(2, 2, 16, 256, 300), 2, 0, 7, 250, 300, 12500},
        {"rate not said, one side", plain_disk(2, 1, 16, 256, 0), 1, 0, 7, 250, 300, 12500},
        {"2HD", plain_disk(2, 2, 8, 1024, 500), 2, 0, 1, 500, 360, 20833},
        {"1.44 MB", plain_disk(2, 2, 18, 512, 500), 2, 0, 1, 500, 300, 25000},
        {"8-inch FM", fm, 1, 2, 1, 500, 360, 20833},
    };
    for (const row& r : rows) {
        const bytes file = encoded(r.d);
        ASSERT_GE(file.size(), 1024u) << r.name;
        EXPECT_EQ(file[9], 2) << r.name;
        EXPECT_EQ(file[10], r.sides) << r.name;
        EXPECT_EQ(file[11], r.encoding) << r.name;
        EXPECT_EQ(file[12] | file[13] << 8, r.rate) << r.name;
        EXPECT_EQ(file[14] | file[15] << 8, r.rpm) << r.name;
        EXPECT_EQ(file[16], r.interface_mode) << r.name;
        EXPECT_EQ(file[22], 0xFF) << r.name;
        EXPECT_EQ((file[512 + 2] | file[512 + 3] << 8), 2 * r.side_bytes) << r.name;
        disk::decoded_disk back = decoded(file);
        for (disk::decoded_track& t : back.tracks) t.rate_kbps = r.d.tracks.front().rate_kbps;
        EXPECT_EQ(test::picture_difference(back, r.d), "") << r.name;
    }
}

// D88 -> HFE -> D88 on the built-in formats' disks and the 2HD disk: the same sectors back, in the
// same order, with their IDs as they are and every mark and error.
TEST(HfeEncode, GivesBackTheDisksOfTheBuiltInFormats)
{
    using disk::recording;
    struct row {
        const char* name;
        disk::decoded_disk d;
    };
    std::vector<row> rows;
    rows.push_back({"default disk", plain_disk(80, 1, 16, 256)});
    rows.push_back({"x1", plain_disk(40, 2, 16, 256)});
    {
        disk::decoded_disk d;  // with an FM track 0
        add_track(d, 0, 0, 16, 128, 250, recording::fm);
        for (int i = 1; i < 80; ++i) add_track(d, i / 2, i % 2, 16, 256, 250);
        rows.push_back({"fm7, FM track 0", d});
    }
    {
        disk::decoded_disk d;  // system tracks of their own
        for (int i = 0; i < 80; ++i) add_track(d, i / 2, i % 2, i < 4 ? 16 : 10, i < 4 ? 256 : 512, 250);
        rows.push_back({"qx10", d});
    }
    {
        disk::decoded_disk d;
        for (int c = 0; c < 77; ++c) add_track(d, c, 0, 26, 128, 500, recording::fm);
        rows.push_back({"ibm-3740", d});
    }
    rows.push_back({"2HD", plain_disk(77, 2, 8, 1024, 500)});
    for (row& r : rows) {
        for (std::size_t i : {std::size_t{0}, std::size_t{3}, r.d.tracks.size() - 1}) mark(r.d.tracks[i]);
        EXPECT_EQ(test::picture_difference(decoded(encoded(r.d)), r.d), "") << r.name;
    }
}

// What the container cannot hold is said, one line each in disk order, and the rest encoded.
TEST(HfeEncode, SaysWhatItCannotHold)
{
    const disk::decoded_disk plain = plain_disk(4, 2, 9, 512);
    auto track = [](disk::decoded_disk& d, int c, int h) -> disk::decoded_track& { return d.tracks[static_cast<std::size_t>(c * 2 + h)]; };
    auto fm = [](disk::decoded_track& t) {
        t.density = disk::recording::fm;
        for (auto& s : t.sectors) s.density = disk::recording::fm, s.bytes = 128, s.id.size_code = 0;
    };
    struct row {
        const char* name;
        std::function<void(disk::decoded_disk&)> change;
        disk::losses lost;
    };
    const row rows[] = {
        {"nothing", [](disk::decoded_disk&) {}, {}},
        {"FM on cylinder 0", [&](disk::decoded_disk& d) { fm(track(d, 0, 0)), fm(track(d, 0, 1)); }, {}},
        {"write protection", [](disk::decoded_disk& d) { d.write_protected = true; }, {}},
        {"an FM track off cylinder 0", [&](disk::decoded_disk& d) { fm(track(d, 2, 1)); },
         {"track 2 side 1 is FM on an MFM disk, which hfe allows on cylinder 0 only"}},
        {"MFM tracks on an FM disk",
         [&](disk::decoded_disk& d) {
             for (int c = 0; c < 4; ++c) fm(track(d, c, 0)), fm(track(d, c, 1));
             d.tracks[3] = plain.tracks[3];
             d.tracks[7] = plain.tracks[7];
         },
         {"track 1 side 1 and 1 more track are MFM on an FM disk, which hfe allows on cylinder 0 only",
          "track 1 side 1 holds more than one revolution at 250 kbps", "track 3 side 1 holds more than one revolution at 250 kbps"}},
        {"tracks at another rate",
         [&](disk::decoded_disk& d) {
             for (auto& t : d.tracks) t.rate_kbps = 500;
             track(d, 1, 0).rate_kbps = 250, track(d, 3, 1).rate_kbps = 0;
         },
         {"track 1 side 0 and 1 more track are at 250 kbps, and the disk at 500 kbps"}},
        {"a rate not written", [&](disk::decoded_disk& d) { track(d, 1, 1).rate_kbps = 1000; }, {"track 1 side 1 is at 1000 kbps"}},
        {"FM sectors on an MFM track", [&](disk::decoded_disk& d) { track(d, 1, 0).sectors[4].density = disk::recording::fm; },
         {"track 1 side 0 holds FM and MFM sectors"}},
        {"a status of no mark", [&](disk::decoded_disk& d) { track(d, 2, 1).sectors[3].flags = disk::sector_other_status; },
         {"track 2 side 1 sector 4 has a status that no mark of hfe says"}},
        {"data not of its size", [&](disk::decoded_disk& d) { track(d, 3, 1).sectors[8].bytes = 500; },
         {"track 3 side 1 sector 9 holds 500 bytes, not the 512 of its size code 2"}},
        {"size code 7", [&](disk::decoded_disk& d) { track(d, 0, 1).sectors[0].id.size_code = 7; },
         {"track 0 side 1 sector 1 has size code 7, above the 6 whose data a track holds: its data is left out"}},
        {"more than one revolution",
         [&](disk::decoded_disk& d) {
             auto& s = track(d, 2, 0).sectors;
             s.push_back(s.back()), s.push_back(s.back());
         },
         {"track 2 side 0 holds more than one revolution at 250 kbps"}},
        {"more than a track of the file",
         [&](disk::decoded_disk& d) {
             auto& s = track(d, 1, 1).sectors;
             while (s.size() < 30) s.push_back(s.back());
         },
         {"track 1 side 1 holds more than one revolution at 250 kbps",
          "track 1 side 1 takes more than the 32767 bytes of cells a track of hfe holds, and is cut there"}},
        {"a third side", [&](disk::decoded_disk& d) { track(d, 3, 1).head = 2; }, {"track 3 side 2 lies on a side that hfe does not have"}},
        {"a track twice", [&](disk::decoded_disk& d) { track(d, 3, 1).cylinder = 0; }, {"track 0 side 1 is on the disk twice: hfe holds the first only"}},
        {"cylinders past the last", [&](disk::decoded_disk& d) { track(d, 3, 0).cylinder = 255, track(d, 3, 1).cylinder = 300; },
         {"track 255 side 0 and 1 more track lie past the 255 cylinders a file holds"}},
        {"a comment", [](disk::decoded_disk& d) { d.comment = "MY DISK"; }, {"the disk's comment (7 bytes)"}},
        {"a blank comment", [](disk::decoded_disk& d) { d.comment = std::string(16, '\0'); }, {}},
    };
    for (const row& r : rows) {
        disk::decoded_disk d = plain;
        r.change(d);
        disk::losses lost;
        const bytes file = encoded(d, &lost);
        EXPECT_EQ(lost, r.lost) << r.name;
        const disk::decoded_disk back = decoded(file);
        if (r.lost.empty()) {
            EXPECT_EQ(test::picture_difference(back, d), "") << r.name;
            EXPECT_EQ(back.write_protected, d.write_protected) << r.name;
        }
    }
}


// The 2HD disk (77 x 2 x 8 x 1,024 bytes) written and read back; its time is the benchmark's.
TEST(HfeEncode, GivesBackTheTwoHighDensityDisk)
{
    const disk::decoded_disk d = plain_disk(77, 2, 8, 1024, 500);
    const disk::decoded_disk back = decoded(encoded(d));
    EXPECT_EQ(test::picture_difference(back, d), "");
}

// ---- Against floptool. ----

namespace {

bool have(const std::string& tool) { return test::run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0; }

// A sector as an HxC MFM file's bit stream holds it.
struct stream_sector {
    disk::sector_id id{};
    bool id_sound = false, has_data = false, deleted = false, data_sound = false;
    bytes data;
};

// The tracks of an HxC MFM file (floptool's `mfm`): "HXCMFM", tracks (2 bytes at 7), sides (9),
// the track list's offset (4 at 15); per track its number (2), side, length (4) and offset (4),
// its cells first bit highest. A mark is three 0x4489 and the mark byte; a data mark belongs to
// the ID before it.
std::vector<std::vector<stream_sector>> read_hxc_mfm(const bytes& file)
{
    std::vector<std::vector<stream_sector>> out;
    if (file.size() < 19 || std::string(file.begin(), file.begin() + 6) != "HXCMFM") return out;
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | file.at(at + static_cast<std::size_t>(i));
        return v;
    };
    const std::size_t tracks = get(7, 2) * file[9], list = get(15, 4);
    for (std::size_t i = 0; i < tracks; ++i) {
        std::vector<stream_sector>& t = out.emplace_back();
        const std::size_t length = get(list + 11 * i + 3, 4), start = get(list + 11 * i + 7, 4), bits = length * 8;
        auto bit = [&](std::size_t b) { return file.at(start + b / 8) >> (7 - b % 8) & 1; };
        auto byte_at = [&](std::size_t b) {
            unsigned v = 0;
            for (std::size_t k = 0; k < 8; ++k) v = v << 1 | bit(b + 1 + 2 * k);
            return static_cast<unsigned char>(v);
        };
        auto field = [&](unsigned char mark, std::size_t b, std::size_t n) {
            bytes v = {0xA1, 0xA1, 0xA1, mark};
            for (std::size_t k = 0; k < n; ++k) v.push_back(byte_at(b + 16 * k));
            return v;
        };
        unsigned word = 0;
        for (std::size_t b = 0; b + 16 * 4 < bits; ++b) {
            word = (word << 1 | bit(b)) & 0xFFFF;
            if (word != 0x4489) continue;
            // Past the run of syncs, to the mark.
            auto word_at = [&](std::size_t at) {
                unsigned v = 0;
                for (std::size_t k = 0; k < 16; ++k) v = v << 1 | bit(at + k);
                return v;
            };
            std::size_t mark = b + 1;
            while (mark + 32 <= bits && word_at(mark) == 0x4489) mark += 16;
            const unsigned char kind = byte_at(mark);
            if (kind == 0xFE && mark + 16 * 7 <= bits) {
                const bytes id = field(kind, mark + 16, 6);
                stream_sector& s = t.emplace_back();
                s.id = {id[4], id[5], id[6], id[7]};
                s.id_sound = crc16(bytes(id.begin(), id.begin() + 8)) == (static_cast<unsigned>(id[8]) << 8 | id[9]);
                b = mark + 16 * 7 - 1;
            } else if ((kind == 0xFB || kind == 0xF8) && !t.empty() && !t.back().has_data && t.back().id.size_code <= 6) {
                const std::size_t n = std::size_t{128} << t.back().id.size_code;
                if (mark + 16 * (n + 3) > bits) break;
                const bytes f = field(kind, mark + 16, n + 2);
                stream_sector& s = t.back();
                s.has_data = true;
                s.deleted = kind == 0xF8;
                s.data.assign(f.begin() + 4, f.begin() + 4 + static_cast<long>(n));
                s.data_sound = crc16(bytes(f.begin(), f.begin() + 4 + static_cast<long>(n))) == (static_cast<unsigned>(f[4 + n]) << 8 | f[5 + n]);
                b = mark + 16 * (n + 3) - 1;
            } else {
                b = mark + 15;
            }
            word = 0;
        }
    }
    return out;
}

// Writes the HFE of `d`, has floptool convert it to `format` and gives the result.
bytes through_floptool(const disk::decoded_disk& d, const std::string& format)
{
    test::temp_dir dir;
    test::write_file(dir / "disk.hfe", encoded(d));
    const test::run_result id = test::run(dir.path(), "floptool identify disk.hfe 2>&1");
    EXPECT_EQ(id.status, 0) << id.output;
    EXPECT_NE(id.output.find("hfe   SDCard HxC Floppy Emulator HFE File format"), std::string::npos) << id.output;
    const test::run_result convert = test::run(dir.path(), "floptool flopconvert hfe " + format + " disk.hfe out 2>&1");
    EXPECT_EQ(convert.status, 0) << convert.output;
    return test::exists(dir / "out") ? test::read_file(dir / "out") : bytes{};
}

}  // namespace

// floptool names what the encoder writes hfe, and reads an 80 x 2 x 9 x 512 disk as the PC disk
// of the same sectors.
TEST(HfePeers, FloptoolReadsAPcDisk)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool (mame-tools) is missing";
    const disk::decoded_disk d = plain_disk(80, 2, 9, 512);
    EXPECT_TRUE(test::same(through_floptool(d, "pc"), raw_of(d)));
}

// floptool reads an FM disk at 250 kbit/s, each FM cell written as a 0 and the cell, as the
// Acorn SSD disk of the same sectors (80 x 1 x 10 x 256, numbered from 0).
TEST(HfePeers, FloptoolReadsAnFmDisk)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool (mame-tools) is missing";
    disk::decoded_disk d;
    for (int c = 0; c < 80; ++c) add_track(d, c, 0, 10, 256, 250, disk::recording::fm, 0);
    EXPECT_TRUE(test::same(through_floptool(d, "ssd"), raw_of(d)));
}

// floptool reads the default disk's cells as the encoder wrote them (to its HxC MFM file): every
// sector with its ID as it is (of another track too), in the track's order, the deleted-data
// mark, the data and ID CRC errors, the ID without data.
TEST(HfePeers, FloptoolReadsTheMarks)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool (mame-tools) is missing";
    disk::decoded_disk d = plain_disk(80, 1, 16, 256);
    for (std::size_t i : {0u, 41u, 79u}) mark(d.tracks[i]);
    const std::vector<std::vector<stream_sector>> tracks = read_hxc_mfm(through_floptool(d, "mfm"));
    ASSERT_EQ(tracks.size(), 80u);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const disk::decoded_track& e = d.tracks[i];
        ASSERT_EQ(tracks[i].size(), e.sectors.size()) << "track " << i;
        for (std::size_t k = 0; k < e.sectors.size(); ++k) {
            const stream_sector& s = tracks[i][k];
            const disk::decoded_sector& x = e.sectors[k];
            const std::string at = "track " + std::to_string(i) + " sector " + std::to_string(k);
            EXPECT_EQ(s.id.cylinder, x.id.cylinder) << at;
            EXPECT_EQ(s.id.head, x.id.head) << at;
            EXPECT_EQ(s.id.record, x.id.record) << at;
            EXPECT_EQ(s.id.size_code, x.id.size_code) << at;
            EXPECT_EQ(s.id_sound, !(x.flags & disk::sector_id_error)) << at;
            EXPECT_EQ(s.has_data, !(x.flags & disk::sector_no_data)) << at;
            if (!s.has_data) continue;
            EXPECT_EQ(s.deleted, (x.flags & disk::sector_deleted) != 0) << at;
            EXPECT_EQ(s.data_sound, !(x.flags & disk::sector_data_error)) << at;
            EXPECT_TRUE(test::same(s.data, data_of(d, x))) << at;
        }
    }
}

// floptool reads a 2HD disk of 77 x 2 x 8 x 1,024 bytes at 500 kbit/s and 360 RPM as the PC-98
// disk of the same sectors. floptool takes minutes over it.
TEST(HfeSlowPeers, FloptoolReadsAPc98Disk)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool (mame-tools) is missing";
    const disk::decoded_disk d = plain_disk(77, 2, 8, 1024, 500);
    EXPECT_TRUE(test::same(through_floptool(d, "pc98"), raw_of(d)));
}
