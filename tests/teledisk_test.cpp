// The Teledisk decoder: a hand-built file with every record, flag and encoding, the same file
// compressed, the damaged files it refuses, the advanced compression on its own, files of the
// test writer back through the decoder, the decoder held against libdsk (dsktrans, dskid,
// cpmtools -T tele) and floptool on the same files, plain and compressed, and the files that
// libdsk writes (dsktrans, dskdump: plain, raw data blocks) read as the sectors they were made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "codec_support.h"
#include "disk.h"
#include "support.h"
#include "teledisk.h"
#include "teledisk_check.h"
#include "teledisk_writer.h"

using test::bytes;
namespace td0 = test::td0;

namespace {

using disk::recording;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes filled(std::size_t n, unsigned char b) { return bytes(n, b); }

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- A decoded disk built by hand, and how two compare. ----

void add_track(disk::decoded_disk& d, int cylinder, int head, recording density = recording::mfm, int rate = 250)
{
    disk::decoded_track t;
    t.cylinder = cylinder;
    t.head = head;
    t.density = density;
    t.rate_kbps = rate;
    d.tracks.push_back(t);
}

// Needs a track to be there already, since back() on an empty list is undefined. The sector takes
// its density from that track and its size from the data; an empty data string makes a sector
// without data, for which the caller passes the fitting flag.
void add_sector(disk::decoded_disk& d, disk::sector_id id, const bytes& data, std::uint8_t flags = 0)
{
    disk::decoded_sector s;
    s.id = id;
    s.flags = flags;
    s.density = d.tracks.back().density;
    s.bytes = static_cast<std::uint32_t>(data.size());
    s.at = d.add_data(data.data(), data.size());
    d.tracks.back().sectors.push_back(s);
}

using test::data_of;

// Compares contents, not layout: a sector's data is fetched through data_of, and its offset at is
// left out, so two disks that store the same bytes in different places still match. The order of
// tracks and sectors counts. A failed ASSERT ends this function but not the test that called it.
void expect_same_disk(const disk::decoded_disk& actual, const disk::decoded_disk& expected)
{
    EXPECT_EQ(actual.comment, expected.comment);
    ASSERT_EQ(actual.tracks.size(), expected.tracks.size());
    for (std::size_t i = 0; i < actual.tracks.size(); ++i) {
        const auto &a = actual.tracks[i], &e = expected.tracks[i];
        SCOPED_TRACE("track " + std::to_string(i));
        EXPECT_EQ(a.cylinder, e.cylinder);
        EXPECT_EQ(a.head, e.head);
        EXPECT_EQ(a.density, e.density);
        EXPECT_EQ(a.rate_kbps, e.rate_kbps);
        ASSERT_EQ(a.sectors.size(), e.sectors.size());
        for (std::size_t j = 0; j < a.sectors.size(); ++j) {
            const auto &s = a.sectors[j], &t = e.sectors[j];
            SCOPED_TRACE("sector " + std::to_string(j));
            EXPECT_EQ(s.id.cylinder, t.id.cylinder);
            EXPECT_EQ(s.id.head, t.id.head);
            EXPECT_EQ(s.id.record, t.id.record);
            EXPECT_EQ(s.id.size_code, t.id.size_code);
            EXPECT_EQ(s.flags, t.flags);
            EXPECT_EQ(s.density, t.density);
            EXPECT_TRUE(test::same(data_of(actual, s), data_of(expected, t)));
        }
    }
}

disk::decoded_disk decoded(const bytes& file)
{
    disk::decoded_disk d;
    std::string why;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; after a
    // failure the caller gets whatever was decoded up to there.
    EXPECT_TRUE(disk::td0_decode(file.data(), file.size(), d, why)) << why;
    return d;
}

// The sectors' data in disk order: tracks by cylinder and head, sectors by number.
bytes raw_of(const disk::decoded_disk& d)
{
    std::vector<const disk::decoded_track*> tracks;
    for (const auto& t : d.tracks) tracks.push_back(&t);
    std::stable_sort(tracks.begin(), tracks.end(), [](auto a, auto b) {
        return std::pair(a->cylinder, a->head) < std::pair(b->cylinder, b->head);
    });
    bytes raw;
    for (const auto* t : tracks) {
        // A copy, as d is const and its sectors keep the order they were read in. Sectors numbered
        // 1, 6, 2, 7, 3, 8, 4, 9, 5 come out as 1 to 9; stable_sort leaves equal numbers in their
        // first order.
        std::vector<disk::decoded_sector> sectors = t->sectors;
        std::stable_sort(sectors.begin(), sectors.end(), [](auto& a, auto& b) { return a.id.record < b.id.record; });
        for (const auto& s : sectors) {
            const bytes b = data_of(d, s);
            raw.insert(raw.end(), b.begin(), b.end());
        }
    }
    return raw;
}

// ---- The hand-built file: every record kind, flag and encoding. ----

// Its pieces by name, in order; a test may put others in their place.
struct piece {
    std::string name;
    bytes data;
};
using replacements = std::map<std::string, bytes>;

const std::string fixture_comment = "made for the tests\nsecond line";

bytes ramp(std::size_t n, unsigned seed) { return test::pattern(n, seed); }

// The fragments of sector 3 (512 bytes): 10 literal bytes, "AB" 100 times, "wxyz" 50 times,
// "01234567" 12 times, 6 literal bytes.
bytes fragments_of_sector3()
{
    // A fragment starts with its kind: 0 means literal bytes, with their count next; k above 0
    // means a pattern of 2^k bytes, with the number of repeats next. The sizes add up to the
    // sector: 10 + 100 * 2 + 50 * 4 + 12 * 8 + 6 = 512.
    return concat({{0, 10}, ramp(10, 7), {1, 100, 'A', 'B'}, {2, 50, 'w', 'x', 'y', 'z'},
                   {3, 12, '0', '1', '2', '3', '4', '5', '6', '7'}, {0, 6}, ramp(6, 8)});
}
bytes sector3_data()
{
    // Spelled out with loops rather than decoded from the fragments, so the expected bytes don't
    // depend on the code under test. The seeds 7 and 8 must stay the same as in
    // fragments_of_sector3.
    bytes d = ramp(10, 7);
    for (int i = 0; i < 100; ++i) d.insert(d.end(), {'A', 'B'});
    for (int i = 0; i < 50; ++i) d.insert(d.end(), {'w', 'x', 'y', 'z'});
    for (int i = 0; i < 12; ++i) d.insert(d.end(), {'0', '1', '2', '3', '4', '5', '6', '7'});
    const bytes tail = ramp(6, 8);
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
}
bytes sector10_data()
{
    bytes d;
    for (int i = 0; i < 128; ++i) d.insert(d.end(), {'a', 'b'});
    return d;
}

// Lists the file piece by piece in file order, which build relies on for its offsets. Rate code 1
// stands for the 300 kbps that fixture_disk has as its default, so the two defaults belong
// together. A change to a piece here needs the same change in fixture_disk.
std::vector<piece> fixture_pieces(bool advanced = false, unsigned rate = 1)
{
    td0::header_fields h;
    h.advanced = advanced;
    h.rate = rate;
    h.comment = true;
    h.sides = 2;
    // The header is given the sector's data because it carries a checksum of it: changing byte 5
    // of such a header makes the decoder report that the data does not match its crc.
    const auto sh = [](unsigned c, unsigned hd, unsigned r, unsigned n, unsigned flags, const bytes& data) {
        return td0::sector_header({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(hd),
                                   static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)},
                                  flags, data);
    };
    // What the flags become: 0x04 deleted, 0x02 data error, 0x06 both, 0x20 no data, 0x10 and 0x40
    // other status (the first without a data block, the second with one), and 0x01 leaves no trace
    // in the decoded sector. Sector 7 has size code 7 and no flag, and is decoded as having no
    // data. Sector 8 bears the ID of cylinder 5, head 1, which is kept although the track is 0/0.
    // The last track has no sectors.
    return {
        {"header", td0::header(h)},
        {"comment", td0::comment_block(fixture_comment)},
        {"t0.header", td0::track_header(10, 0, 0)},
        {"s1.header", sh(0, 0, 1, 1, 0x00, ramp(256, 1))},
        {"s1.block", td0::raw_block(ramp(256, 1))},
        {"s2.header", sh(0, 0, 2, 0, 0x00, filled(128, 0xE5))},
        {"s2.block", td0::block(1, {64, 0, 0xE5, 0xE5})},
        {"s3.header", sh(0, 0, 3, 2, 0x04, sector3_data())},
        {"s3.block", td0::block(2, fragments_of_sector3())},
        {"s4.header", sh(0, 0, 4, 1, 0x02, ramp(256, 4))},
        {"s4.block", td0::raw_block(ramp(256, 4))},
        {"s5.header", sh(0, 0, 5, 1, 0x20, {})},
        {"s6.header", sh(0, 0, 6, 1, 0x10, {})},
        {"s7.header", sh(0, 0, 7, 7, 0x00, {})},
        {"s8.header", sh(5, 1, 8, 1, 0x01, ramp(256, 8))},
        {"s8.block", td0::raw_block(ramp(256, 8))},
        {"s9.header", sh(0, 0, 9, 1, 0x40, ramp(256, 9))},
        {"s9.block", td0::raw_block(ramp(256, 9))},
        {"s10.header", sh(0, 0, 10, 1, 0x06, sector10_data())},
        {"s10.block", td0::block(1, {128, 0, 'a', 'b'})},
        {"t1.header", td0::track_header(1, 0, 1, true)},
        {"t1s1.header", sh(0, 1, 1, 0, 0x00, ramp(128, 11))},
        {"t1s1.block", td0::raw_block(ramp(128, 11))},
        {"t2.header", td0::track_header(0, 1, 0)},
        {"end", td0::end_mark()},
    };
}

// The file, with pieces replaced, and where each piece starts in it (in the plain file; in the
// body before compression for a compressed one).
struct fixture {
    bytes file;
    std::map<std::string, std::size_t> at;
};

fixture build(const std::vector<piece>& pieces, const replacements& with = {})
{
    fixture f;
    bytes body;
    for (const piece& p : pieces) {
        // Taken before the piece is appended, so it is the piece's start. The body begins behind
        // the 12-byte header; with 40 bytes of body so far, the next piece starts at 52.
        f.at[p.name] = p.name == "header" ? 0 : 12 + body.size();
        // A name that matches no piece is ignored without notice, so a misspelt key leaves the
        // file undamaged.
        const auto r = with.find(p.name);
        const bytes& data = r == with.end() ? p.data : r->second;
        if (p.name == "header")
            f.file = data;
        else
            body.insert(body.end(), data.begin(), data.end());
    }
    // Decided by the header as it stands in the file, after replacement. The header itself stays
    // uncompressed, and the body is compressed as one stream, which is why it is collected first.
    const bool advanced = f.file.size() >= 2 && f.file[0] == 't';
    if (advanced) body = td0::compress(body);
    f.file.insert(f.file.end(), body.begin(), body.end());
    return f;
}

// What the hand-built file holds.
disk::decoded_disk fixture_disk(int rate = 300, bool all_fm = false)
{
    // With all_fm the tracks that are MFM otherwise become FM, as a header that says FM for the
    // whole disk demands. Side 1 of cylinder 0 is FM either way through its own track header.
    const recording mfm = all_fm ? recording::fm : recording::mfm;
    disk::decoded_disk d;
    d.comment = fixture_comment;
    add_track(d, 0, 0, mfm, rate);
    add_sector(d, {0, 0, 1, 1}, ramp(256, 1));
    add_sector(d, {0, 0, 2, 0}, filled(128, 0xE5));
    add_sector(d, {0, 0, 3, 2}, sector3_data(), disk::sector_deleted);
    add_sector(d, {0, 0, 4, 1}, ramp(256, 4), disk::sector_data_error);
    add_sector(d, {0, 0, 5, 1}, {}, disk::sector_no_data);
    add_sector(d, {0, 0, 6, 1}, {}, disk::sector_other_status);
    add_sector(d, {0, 0, 7, 7}, {}, disk::sector_no_data);
    add_sector(d, {5, 1, 8, 1}, ramp(256, 8));
    add_sector(d, {0, 0, 9, 1}, ramp(256, 9), disk::sector_other_status);
    add_sector(d, {0, 0, 10, 1}, sector10_data(), disk::sector_deleted | disk::sector_data_error);
    add_track(d, 0, 1, recording::fm, rate);
    add_sector(d, {0, 1, 1, 0}, ramp(128, 11));
    add_track(d, 1, 0, mfm, rate);
    return d;
}

}  // namespace

TEST(Teledisk, DecodesEveryRecordFlagAndEncoding)
{
    const fixture f = build(fixture_pieces());
    EXPECT_TRUE(disk::td0_recognise(f.file.data(), f.file.size()));
    expect_same_disk(decoded(f.file), fixture_disk());
}

TEST(Teledisk, DecodesTheSameFileCompressedAsPlain)
{
    const fixture f = build(fixture_pieces(true));
    ASSERT_EQ(f.file[0], 't');
    EXPECT_TRUE(disk::td0_recognise(f.file.data(), f.file.size()));
    expect_same_disk(decoded(f.file), fixture_disk());
}

TEST(Teledisk, TheHeaderSaysTheRateAndFmForEveryTrack)
{
    // The low bits are the rate, bit 7 is FM: 0x82 is 500 kbps and FM. A code without a known
    // rate, as 0x05, is no error but decodes to 0 kbps.
    for (const auto& [rate, kbps, fm] : std::vector<std::tuple<unsigned, int, bool>>{
             {0x00, 250, false}, {0x02, 500, false}, {0x80, 250, true}, {0x82, 500, true}, {0x05, 0, false}}) {
        SCOPED_TRACE(rate);
        expect_same_disk(decoded(build(fixture_pieces(false, rate)).file), fixture_disk(kbps, fm));
    }
}

TEST(Teledisk, RecognisesItsHeaderNotANameThatStartsLikeIt)
{
    const bytes good = td0::header({});
    bytes bad_crc = good;
    // Bytes 10 and 11 hold the header's CRC. A file with a wrong one is still recognised, so that
    // decoding can refuse it with a reason that names the CRC.
    bad_crc[10] ^= 1;
    bytes d88_name(688, 0);  // a D88 disk named "TDISK"
    const std::string name = "TDISK";
    std::copy(name.begin(), name.end(), d88_name.begin());
    struct row {
        const char* name;
        bytes file;
        bool recognised;
    };
    // The two letters T and D are not enough: a longer file that has them must be turned down when
    // the rest is not a Teledisk header, or disks of other formats would be taken by their name.
    for (const row& r : std::vector<row>{
             {"plain header", good, true},
             {"compressed header", td0::header({.advanced = true}), true},
             {"cut after its signature", text_bytes("TD\x00\x5a"), true},
             {"header crc wrong", bad_crc, true},
             {"d88 named TDISK", d88_name, false},
             {"text", text_bytes("TD is a text file that says so"), false},
             {"other letters", text_bytes("Td\x00\x00\x15\x00\x01\x00\x00\x01\x00\x00"), false},
             {"nothing", {}, false},
         })
        EXPECT_EQ(disk::td0_recognise(r.file.data(), r.file.size()), r.recognised) << r.name;
}

TEST(Teledisk, RefusesDamagedFilesNamingTheTrack)
{
    const std::vector<piece> pieces = fixture_pieces();
    const fixture plain = build(pieces);
    // The offsets come from the undamaged file, so a row that cuts the file must not replace
    // pieces before the cut.
    const auto cut_at = [&](const std::string& name, std::size_t plus) { return plain.at.at(name) + plus; };
    const auto sh = [](unsigned r, unsigned n, unsigned flags, const bytes& data) {
        return td0::sector_header({0, 0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)}, flags, data);
    };
    bytes comment_flipped = pieces[1].data;
    comment_flipped.back() ^= 0x20;
    // Byte 3 is the track header's checksum; the first three keep their values, so the message can
    // still name side 1.
    bytes track_crc = td0::track_header(1, 0, 1, true);
    track_crc[3] ^= 1;
    bytes sector_crc = sh(1, 1, 0, ramp(256, 1));
    sector_crc[5] ^= 1;
    // Byte 4 is among the 10 bytes under the header's CRC, which is not updated here.
    bytes header_flipped = pieces[0].data;
    header_flipped[4] ^= 1;

    struct row {
        const char* name;
        replacements with;
        std::size_t cut;  // the file's length, or 0 for all of it
        std::string why;
        // Tracks that were finished before the damage stay in the result; the one being read is
        // dropped. Damage in track 0 leaves 0, in the next track's header 1, and a missing end
        // mark leaves the 3 there are.
        std::size_t tracks_left = 0;
    };
    // The sizes are chosen to miss by little. Patterns of 2 bytes: 63 repeats give 126 and 65 give
    // 130 for a sector of 128. Fragments for a sector of 512: 255 * 2 + 2 * 2 = 514 and 250 * 2 +
    // 20 = 520 run over, 250 * 2 = 500 falls short, and 500 + 12 would fit exactly but just 3 of
    // the 12 literal bytes are there. A kind of 200 would mean a pattern of 2^200 bytes, more than
    // an integer type holds, and must still end in a plain message.
    const std::vector<row> rows = {
        {"cut in the header", {}, 7, "the file ends in its header"},
        {"header crc wrong", {{"header", header_flipped}}, 0, "the header's crc does not match"},
        {"cut in the comment header", {}, cut_at("comment", 5), "the file ends in the comment block's header"},
        {"cut in the comment", {}, cut_at("t0.header", 0) - 3, "the file ends in the comment"},
        {"comment crc wrong", {{"comment", comment_flipped}}, 0, "the comment block's crc does not match"},
        {"cut in a sector header", {}, cut_at("s3.header", 3), "track 0 side 0: the file ends in a sector header"},
        {"cut in a data block's length", {}, cut_at("s1.block", 1), "track 0 side 0: the file ends in sector 1's data"},
        {"cut in a data block", {}, cut_at("s4.block", 100), "track 0 side 0: the file ends in sector 4's data"},
        {"cut in a track header", {}, cut_at("t1.header", 2), "the file ends in a track header, after track 0 side 0", 1},
        {"track header crc wrong", {{"t1.header", track_crc}}, 0, "track 0 side 1: the track header's crc does not match", 1},
        {"cut before the end mark", {}, cut_at("end", 0), "the file ends before its end mark, after track 1 side 0", 3},
        {"data block empty", {{"s1.block", {0, 0}}}, 0, "track 0 side 0: sector 1's data block is empty"},
        {"raw block short of the sector", {{"s1.block", td0::raw_block(ramp(255, 1))}}, 0,
         "track 0 side 0: sector 1's data decodes to 255 bytes, not 256"},
        {"raw block longer than the sector", {{"s1.block", td0::raw_block(ramp(257, 1))}}, 0,
         "track 0 side 0: sector 1's data decodes to 257 bytes, not 256"},
        {"size code larger than the raw block", {{"s1.header", sh(1, 2, 0, ramp(256, 1))}}, 0,
         "track 0 side 0: sector 1's data decodes to 256 bytes, not 512"},
        {"pattern short of the sector", {{"s2.block", td0::block(1, {63, 0, 0xE5, 0xE5})}}, 0,
         "track 0 side 0: sector 2's data decodes to 126 bytes, not 128"},
        {"pattern past the sector", {{"s2.block", td0::block(1, {65, 0, 0xE5, 0xE5})}}, 0,
         "track 0 side 0: sector 2's data runs past the sector's 128 bytes"},
        {"pattern block cut", {{"s2.block", td0::block(1, {64, 0, 0xE5})}}, 0,
         "track 0 side 0: sector 2's data block ends inside its pattern"},
        {"pattern block of two patterns", {{"s2.block", td0::block(1, {32, 0, 0xE5, 0xE5, 32, 0, 0xE5, 0xE5})}}, 0,
         "track 0 side 0: sector 2's data block holds more than its pattern"},
        {"fragment repeated past the sector", {{"s3.block", td0::block(2, {1, 255, 'A', 'B', 1, 2, 'A', 'B'})}}, 0,
         "track 0 side 0: sector 3's data runs past the sector's 512 bytes"},
        {"literal fragment past the sector",
         {{"s3.block", td0::block(2, concat({{1, 250, 'A', 'B'}, {0, 20}, ramp(20, 3)}))}}, 0,
         "track 0 side 0: sector 3's data runs past the sector's 512 bytes"},
        {"fragment of a pattern larger than the sector", {{"s3.block", td0::block(2, {200, 1, 'A'})}}, 0,
         "track 0 side 0: sector 3's data runs past the sector's 512 bytes"},
        {"fragment cut by its block", {{"s3.block", td0::block(2, concat({{1, 250, 'A', 'B'}, {0, 12}, ramp(3, 3)}))}}, 0,
         "track 0 side 0: sector 3's data block ends inside a fragment"},
        {"fragments short of the sector", {{"s3.block", td0::block(2, {1, 250, 'A', 'B'})}}, 0,
         "track 0 side 0: sector 3's data decodes to 500 bytes, not 512"},
        {"unknown encoding", {{"s1.block", td0::block(3, ramp(256, 1))}}, 0,
         "track 0 side 0: sector 1's data has an encoding of 3, which is none of teledisk's"},
        {"sector crc wrong", {{"s1.header", sector_crc}}, 0, "track 0 side 0: sector 1's data does not match its crc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes file = build(pieces, r.with).file;
        if (r.cut) file.resize(r.cut);
        disk::decoded_disk d;
        std::string why;
        EXPECT_FALSE(disk::td0_decode(file.data(), file.size(), d, why));
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(d.tracks.size(), r.tracks_left);
        // The same files go through the fuzz target's checks, which also look at the partly
        // decoded disk; an empty string means they hold.
        EXPECT_EQ(test::check_td0_input(file.data(), file.size()), "");
    }
}

TEST(Teledisk, RefusesACompressedFileCutShort)
{
    const fixture f = build(fixture_pieces(true));
    // (Its last byte holds no more than the zero bytes after the end mark.)
    for (std::size_t keep : {std::size_t{13}, f.file.size() / 4, f.file.size() / 2, f.file.size() * 3 / 4}) {
        SCOPED_TRACE(keep);
        const bytes cut(f.file.begin(), f.file.begin() + static_cast<long>(keep));
        EXPECT_TRUE(disk::td0_recognise(cut.data(), cut.size()));
        disk::decoded_disk d;
        std::string why;
        EXPECT_FALSE(disk::td0_decode(cut.data(), cut.size(), d, why));
        EXPECT_NE(why.find("the compressed data ends"), std::string::npos) << why;
    }
}

TEST(Teledisk, RefusesMoreThanSixteenMebibytes)
{
    // Compressed: 17 MiB of one byte value, in a few hundred kilobytes.
    bytes file = td0::header({.advanced = true});
    const bytes body = td0::compress(filled(17u << 20, 0x55));
    // The packed body is far below the limit, so the refusal has to come from counting the
    // expanded bytes.
    EXPECT_LT(body.size(), 1u << 20);
    file.insert(file.end(), body.begin(), body.end());
    disk::decoded_disk d;
    std::string why;
    EXPECT_FALSE(disk::td0_decode(file.data(), file.size(), d, why));
    EXPECT_EQ(why, "the compressed data expands to more than 16 MiB");

    // Plain: sectors of 8 KiB, each a 4-byte pattern record, in 9 tracks of 240 sectors.
    file = td0::header({});
    // 240 sectors of 8,192 bytes make 1,966,080 bytes a track. Eight tracks come to 15,728,640,
    // below the limit of 16,777,216; in the ninth there is room for 128 more sectors, and the one
    // after them goes over. A sector's block holds the count 0x1000, low byte first, for a 2-byte
    // pattern: 4,096 * 2 = 8,192.
    const bytes data = filled(8192, 0xE5);
    for (int t = 0; t < 9; ++t) {
        file = concat({file, td0::track_header(240, static_cast<unsigned>(t), 0)});
        for (int s = 0; s < 240; ++s)
            file = concat({file, td0::sector_header({static_cast<std::uint8_t>(t), 0, static_cast<std::uint8_t>(s), 6}, 0, data),
                           td0::block(1, {0x00, 0x10, 0xE5, 0xE5})});
    }
    file = concat({file, td0::end_mark()});
    // Emptied so that the track count below comes from this decode alone.
    d = {};
    EXPECT_FALSE(disk::td0_decode(file.data(), file.size(), d, why));
    EXPECT_EQ(why, "the sectors' data comes to more than 16 MiB");
    EXPECT_EQ(d.tracks.size(), 8u);
}

// ---- The advanced compression on its own. ----

TEST(TelediskCompression, ExpandsWhatTheWriterCompresses)
{
    bytes text;
    while (text.size() < 300000) {
        const std::string line = "LINE " + std::to_string(text.size() % 977) + " OF A CP/M TEXT FILE\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    struct row {
        const char* name;
        bytes data;
    };
    // No input must give no output and still succeed. In the last row 7 is odd, so i * 7 % 256
    // goes through all 256 values before it repeats; 40 rounds make 10,240 bytes. The single
    // repeated value is the other extreme, long matches with hardly a literal.
    for (const row& r : std::vector<row>{
             {"nothing", {}},
             {"one byte", {0x41}},
             {"random, past a rebuild of the tree", ramp(70000, 5)},
             {"text", text},
             {"one value", filled(100000, 0xE5)},
             {"every value", [] { bytes b; for (int i = 0; i < 256 * 40; ++i) b.push_back(static_cast<unsigned char>(i * 7 % 256)); return b; }()},
         }) {
        SCOPED_TRACE(r.name);
        const bytes packed = td0::compress(r.data);
        bytes back;
        std::string why;
        ASSERT_TRUE(disk::td0_expand(packed.data(), packed.size(), back, why)) << why;
        EXPECT_TRUE(test::same(back, r.data));
    }
}

TEST(TelediskCompression, TheRingStartsAsSpaces)
{
    // 60 spaces are one match into the spaces the ring starts with: 18 bits.
    const bytes spaces = filled(60, ' ');
    const bytes packed = td0::compress(spaces);
    // 18 bits take two bytes and 2 bits of a third. The 6 bits left over must not expand to a
    // further byte, which the comparison below would show. If the ring started with other bytes, a
    // literal space would have to come before the first match.
    EXPECT_EQ(packed.size(), 3u);
    bytes back;
    std::string why;
    ASSERT_TRUE(disk::td0_expand(packed.data(), packed.size(), back, why));
    EXPECT_TRUE(test::same(back, spaces));
}

TEST(TelediskCompression, GarbageEndsWhereTheInputDoes)
{
    // Any bytes expand to something, and stop at their end.
    for (unsigned seed = 0; seed < 20; ++seed) {
        const bytes noise = ramp(1000 + seed * 100, seed);
        bytes out;
        std::string why;
        EXPECT_TRUE(disk::td0_expand(noise.data(), noise.size(), out, why));
        // Bounds the output at 60 bytes for 9 bits of input: 1,000 bytes are 8,000 bits, so fewer
        // than 8,000 * 60 / 9 + 1 = 53,334 bytes (rounded down) may come out. The expansion must
        // stop with the input and not run on.
        EXPECT_LT(out.size(), noise.size() * 8 * 60 / 9 + 1);
    }
}

// ---- Files of the writer back through the decoder. ----

namespace {

// A disk with sectors of 128 to 1,024 bytes, an FM track among MFM tracks, deleted data, a data
// error, IDs without data and IDs of another track; sectors of filler, text and varied bytes.
disk::decoded_disk mixed_disk()
{
    disk::decoded_disk d;
    d.comment = "mixed disk";
    unsigned seed = 0;
    for (int c = 0; c < 4; ++c)
        for (int h = 0; h < 2; ++h) {
            const bool fm = c == 0 && h == 0;
            add_track(d, c, h, fm ? recording::fm : recording::mfm, 250);
            // The size code follows the cylinder: 128 bytes on cylinder 0, then 256, 512 and 1,024
            // on cylinders 1 to 3. The counts are 26 for the FM track, 5 on cylinder 3 and 9
            // elsewhere.
            const int n = fm ? 0 : c;
            const int count = fm ? 26 : c == 3 ? 5 : 9;
            for (int r = 1; r <= count; ++r) {
                const auto id = disk::sector_id{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                                static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)};
                const std::size_t size = std::size_t{128} << n;
                // Filler when r is a multiple of 3, varied bytes otherwise; the text below then
                // overwrites r = 1, 5, 9 and so on. Sector 9 meets both conditions and ends up as
                // text.
                bytes data = r % 3 == 0 ? filled(size, 0xE5) : ramp(size, ++seed);
                if (r % 4 == 1) {
                    const std::string line = "A CP/M TEXT FILE LINE\r\n";
                    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(line[i % line.size()]);
                }
                std::uint8_t flags = 0;
                if (c == 1 && h == 0 && r == 2) flags = disk::sector_deleted;
                if (c == 1 && h == 1 && r == 3) flags = disk::sector_data_error;
                if (c == 2 && h == 0 && r == 4) flags = disk::sector_deleted | disk::sector_data_error;
                // No data is stored, so continue skips the add_sector below; otherwise the ID
                // would appear twice.
                if (c == 2 && h == 1 && r == 5) {
                    add_sector(d, id, {}, disk::sector_no_data);
                    continue;
                }
                // Cylinder 3, side 1 has sector IDs that say cylinder 9, head 0: the decoder must
                // report the ID as recorded and not put the track's place in it.
                add_sector(d, c == 3 && h == 1 ? disk::sector_id{9, 0, id.record, id.size_code} : id, data, flags);
            }
        }
    // A track without sectors, at the end, must survive as a track.
    add_track(d, 4, 0, recording::mfm, 250);
    return d;
}

}  // namespace

TEST(Teledisk, DecodesWhatTheWriterWritesEveryWay)
{
    const disk::decoded_disk d = mixed_disk();
    for (bool advanced : {false, true})
        for (td0::encoding e : {td0::encoding::raw, td0::encoding::fragments, td0::encoding::best}) {
            SCOPED_TRACE(std::to_string(advanced) + " " + std::to_string(static_cast<int>(e)));
            const bytes file = td0::image(d, {.data = e, .advanced = advanced});
            expect_same_disk(decoded(file), d);
        }
}

// A 2HD disk of 77 cylinders, 2 sides, 8 sectors of 1,024 bytes at 500 kbps: two cylinders of
// system code, then text, then blank sectors, as a CP/M disk in use holds.
disk::decoded_disk two_hd_disk()
{
    disk::decoded_disk d;
    const std::string line = "A LINE OF A CP/M TEXT FILE, WITH WORDS AND NUMBERS 0123456789.";
    for (int c = 0; c < 77; ++c)
        for (int h = 0; h < 2; ++h) {
            add_track(d, c, h, recording::mfm, 500);
            for (int r = 1; r <= 8; ++r) {
                // The seed differs for the 32 sectors of the first two cylinders: h * 8 + r runs
                // from 1 to 16, and c * 16 is added.
                bytes data = c < 2 ? ramp(1024, static_cast<unsigned>(c * 16 + h * 8 + r)) : filled(1024, 0xE5);
                // Cylinders 2 to 39 hold text, from 40 on the filler stays. The start in the line
                // moves with c and r, so neighbouring sectors aren't copies of one another.
                if (c >= 2 && c < 40)
                    for (std::size_t i = 0; i < data.size(); ++i)
                        data[i] = static_cast<unsigned char>(line[(i * 3 + static_cast<std::size_t>(c * 17 + r)) % line.size()]);
                add_sector(d, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(r), 3}, data);
            }
        }
    return d;
}

TEST(Teledisk, DecodesATwoHdDiskPlainAndCompressed)
{
    const disk::decoded_disk d = two_hd_disk();
    ASSERT_EQ(d.data.size(), 1261568u);
    for (bool advanced : {false, true}) {
        const bytes file = td0::image(d, {.advanced = advanced});
        disk::decoded_disk out;
        std::string why;
        ASSERT_TRUE(disk::td0_decode(file.data(), file.size(), out, why)) << why;
        EXPECT_TRUE(test::same(out.data, d.data));
    }
}

// ---- Against the peers. ----

namespace {

// The name goes into the shell line unquoted, so it has to be a plain program name. command -v
// looks it up in the PATH without running it, and its output is discarded as the status alone
// counts.
bool have(const std::string& tool) { return test::run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0; }

// A 360K PC disk: 40 cylinders, 2 heads, 9 sectors of 512 bytes, 250 kbps MFM; sectors of filler,
// text and varied bytes, numbered in an interleave.
disk::decoded_disk pc_disk()
{
    disk::decoded_disk d;
    d.comment = "a pc disk\nfor the peers";
    static constexpr int order[] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    unsigned seed = 100;
    for (int c = 0; c < 40; ++c)
        for (int h = 0; h < 2; ++h) {
            add_track(d, c, h);
            for (int r : order) {
                // The remainder of c + r picks the content: 0 filler, 1 text, 2 varied bytes. On
                // cylinder 0 sectors 3, 6 and 9 are filler, 1, 4 and 7 text; on the next cylinder
                // the kinds move by one sector number. The seed also advances for text sectors,
                // whose varied bytes are overwritten.
                bytes data = (c + r) % 3 == 0 ? filled(512, 0xE5) : ramp(512, ++seed);
                if ((c + r) % 3 == 1) {
                    const std::string line = "TEXT OF TRACK " + std::to_string(c) + "\r\n";
                    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(line[i % line.size()]);
                }
                add_sector(d, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(r), 2}, data);
            }
        }
    return d;
}

}  // namespace

TEST(TelediskPeers, DsktransReadsTheSameSectors)
{
    if (!have("dsktrans")) GTEST_SKIP() << "dsktrans is missing: install Debian's libdsk-utils";
    const disk::decoded_disk d = pc_disk();
    for (bool advanced : {false, true})
        for (td0::encoding e : {td0::encoding::raw, td0::encoding::fragments, td0::encoding::best}) {
            SCOPED_TRACE(std::to_string(advanced) + " " + std::to_string(static_cast<int>(e)));
            test::temp_dir dir;
            const bytes file = td0::image(d, {.data = e, .advanced = advanced});
            test::write_file(dir / "disk.td0", file);
            const test::run_result r = test::run(dir.path(), "dsktrans -itype tele -format ibm360 disk.td0 -otype raw disk.raw 2>&1");
            ASSERT_EQ(r.status, 0) << r.output;
            const bytes ours = raw_of(decoded(file));
            // Two comparisons with different tasks: this one holds the decoder against dsktrans,
            // the next holds it against the disk the file was written from. raw_of sorts by sector
            // number, as the raw file has them, because the track order is interleaved.
            EXPECT_TRUE(test::same(test::read_file(dir / "disk.raw"), ours));
            EXPECT_TRUE(test::same(ours, raw_of(d)));
        }
}

TEST(TelediskPeers, FloptoolReadsTheSameSectors)
{
    if (!have("floptool")) GTEST_SKIP() << "floptool is missing: install Debian's mame-tools";
    const disk::decoded_disk d = pc_disk();
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        test::temp_dir dir;
        const bytes file = td0::image(d, {.advanced = advanced});
        test::write_file(dir / "disk.td0", file);
        const test::run_result r = test::run(dir.path(), "floptool flopconvert td0 pc disk.td0 disk.img 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        // The image is flat, in sector number order, so it is compared with raw_of and not with
        // the decoded data, which is in the interleaved order of the file.
        EXPECT_TRUE(test::same(test::read_file(dir / "disk.img"), raw_of(decoded(file))));
    }
}

namespace {

// A 360K CP/M disk as cpmtools sees it through libdsk: two sides read alternately.
const std::string pc_diskdefs = R"(diskdef td0pc
  seclen 512
  tracks 80
  sectrk 9
  blocksize 2048
  maxdir 64
  skew 0
  boottrk 2
  os 2.2
  libdsk:format ibm360
end
)";

// The raw disk's tracks as cylinders of two sides, their sectors in an interleave.
disk::decoded_disk from_raw(const bytes& raw)
{
    disk::decoded_disk d;
    static constexpr int order[] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    for (int t = 0; t < 80; ++t) {
        add_track(d, t / 2, t % 2);
        for (int r : order) {
            // Track t and sector r begin at sector t * 9 + r - 1 of the raw disk. For t = 3, r = 2
            // that is sector 28, byte 14,336, which goes to cylinder 1, side 1. The raw disk must
            // have at least 80 * 9 * 512 = 368,640 bytes, or the iterators leave it.
            const auto at = raw.begin() + (t * 9 + r - 1) * 512;
            add_sector(d, {static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), static_cast<std::uint8_t>(r), 2},
                       bytes(at, at + 512));
        }
    }
    return d;
}

}  // namespace

TEST(TelediskPeers, CpmtoolsReadsTheFilesOfTheSameSectors)
{
    for (const char* tool : {"mkfs.cpm", "cpmcp", "cpmls"})
        if (!have(tool)) GTEST_SKIP() << tool << " is missing: install Debian's cpmtools";
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", text_bytes(pc_diskdefs));
    bytes text;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = std::to_string(i) + " a line of a CP/M text file\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const bytes program = ramp(20000, 3);
    test::write_file(dir / "text.txt", text);
    test::write_file(dir / "prog.com", program);
    const test::run_result made = test::run(dir.path(), "mkfs.cpm -f td0pc disk.raw && cpmcp -f td0pc disk.raw text.txt prog.com 0: 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    bytes raw = test::read_file(dir / "disk.raw");
    // The file made by the tools may end before the disk does; from_raw needs all 368,640 bytes,
    // so the rest is filled up.
    raw.resize(80 * 9 * 512, 0xE5);
    const disk::decoded_disk d = from_raw(raw);

    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        const bytes file = td0::image(d, {.advanced = advanced});
        EXPECT_TRUE(test::same(raw_of(decoded(file)), raw));
        test::write_file(dir / "disk.td0", file);
        const test::run_result ls = test::run(dir.path(), "cpmls -f td0pc -T tele disk.td0 2>&1");
        EXPECT_EQ(ls.status, 0) << ls.output;
        EXPECT_EQ(ls.output, "0:\nprog.com\ntext.txt\n");
        for (const auto& [name, data] : std::vector<std::pair<std::string, bytes>>{{"text.txt", text}, {"prog.com", program}}) {
            const test::run_result cp = test::run(dir.path(), "cpmcp -f td0pc -T tele disk.td0 0:" + name + " out 2>&1");
            ASSERT_EQ(cp.status, 0) << cp.output;
            EXPECT_TRUE(test::same(test::read_file(dir / "out"), data)) << name;
        }
    }
}

TEST(TelediskPeers, LibdskReadsTheHeaderAsTheDecoderDoes)
{
    if (!have("dskid")) GTEST_SKIP() << "dskid is missing: install Debian's libdsk-utils";
    // The data rate and the recording of a disk of 26 sectors of 128 bytes, as dskid names them
    // (by the medium: 300 kbps is a 250 kbps disk in a drive that turns at 360 rpm).
    struct row {
        int kbps;
        bool fm, fm_in_header;
        const char *rate, *mode;
    };
    // 250 and 300 kbps both read as SD. The last two rows differ just in whether the header states
    // FM too, and must give the same answer.
    for (const row& r : std::vector<row>{{250, false, false, "SD", "MFM"},
                                         {300, false, false, "SD", "MFM"},
                                         {500, true, false, "HD", "FM"},
                                         {500, true, true, "HD", "FM"}}) {
        SCOPED_TRACE(std::string(r.rate) + " " + r.mode + (r.fm_in_header ? " in the header" : ""));
        disk::decoded_disk d;
        for (int c = 0; c < 3; ++c) {
            add_track(d, c, 0, r.fm ? recording::fm : recording::mfm, r.kbps);
            for (int s = 1; s <= 26; ++s)
                add_sector(d, {static_cast<std::uint8_t>(c), 0, static_cast<std::uint8_t>(s), 0}, ramp(128, static_cast<unsigned>(s)));
        }
        const bytes file = td0::image(d, {.fm_in_header = r.fm_in_header});
        expect_same_disk(decoded(file), d);
        test::temp_dir dir;
        test::write_file(dir / "disk.td0", file);
        const test::run_result id = test::run(dir.path(), "dskid disk.td0 2>/dev/null");
        EXPECT_EQ(id.status, 0);
        EXPECT_NE(id.output.find(std::string("Data rate:     ") + r.rate + "\n"), std::string::npos) << id.output;
        EXPECT_NE(id.output.find(std::string("Record mode:  ") + r.mode + "\n"), std::string::npos) << id.output;
    }

    // A header changed without its CRC: refused by both.
    bytes file = td0::image(pc_disk());
    // Byte 9 is the last of the 10 bytes under the header's CRC, so changing it makes the stored
    // CRC wrong while the signature stays intact.
    file[9] = 1;
    test::temp_dir dir;
    test::write_file(dir / "disk.td0", file);
    disk::decoded_disk d;
    std::string why;
    EXPECT_FALSE(disk::td0_decode(file.data(), file.size(), d, why));
    EXPECT_EQ(why, "the header's crc does not match");
    const test::run_result r = test::run(dir.path(), "dsktrans -itype tele -format ibm360 disk.td0 -otype raw disk.raw 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Disc rejected by driver"), std::string::npos) << r.output;
}

// ---- What libdsk writes. ----

namespace {

// An ImageDisk file of a few tracks, made by hand for dskdump to copy: cylinder 0 FM at 250
// kbps with 26 sectors of 128 bytes, cylinders 1-3 MFM with 9 sectors of 512 in an interleave,
// one of them a compressed record of one byte value. And the decoded disk it holds.
struct imd_disk {
    bytes file;
    disk::decoded_disk disk;
};
imd_disk imd_of_a_few_tracks()
{
    imd_disk out;
    out.file = text_bytes("IMD 1.18: 01/01/2024 00:00:00\r\nmade by hand\r\n\x1a");
    out.disk.comment = "made by hand";
    // Writes a track to the file and to the expected disk in the same step, so the two can't drift
    // apart. It appends, so calls must go in the order of the cylinders.
    const auto track = [&](int mode, int cylinder, int size_code, const std::vector<int>& order) {
        const bool fm = mode == 2;
        add_track(out.disk, cylinder, 0, fm ? recording::fm : recording::mfm, 250);
        // Five bytes open a track: mode, cylinder, head 0, number of sectors, size code. The list
        // of sector numbers follows, then the sectors' data in that same order.
        out.file.insert(out.file.end(), {static_cast<unsigned char>(mode), static_cast<unsigned char>(cylinder), 0,
                                         static_cast<unsigned char>(order.size()), static_cast<unsigned char>(size_code)});
        for (int r : order) out.file.push_back(static_cast<unsigned char>(r));
        for (int r : order) {
            const std::size_t size = std::size_t{128} << size_code;
            const disk::sector_id id{static_cast<std::uint8_t>(cylinder), 0, static_cast<std::uint8_t>(r),
                                     static_cast<std::uint8_t>(size_code)};
            // Type 2 stands for a sector of one repeated value and holds just that byte; the
            // expected disk gets the full 512 bytes.
            if (cylinder == 3 && r == 5) {
                out.file.insert(out.file.end(), {2, 0xE5});
                add_sector(out.disk, id, filled(size, 0xE5));
                continue;
            }
            // The factor 32 is above the highest sector number, 26, so no two sectors share a
            // seed.
            const bytes data = ramp(size, static_cast<unsigned>(cylinder * 32 + r));
            out.file.push_back(1);
            out.file.insert(out.file.end(), data.begin(), data.end());
            add_sector(out.disk, id, data);
        }
    };
    std::vector<int> numbers(26);
    for (int r = 1; r <= 26; ++r) numbers[static_cast<std::size_t>(r - 1)] = r;
    // Mode 2 is FM and mode 5 MFM, both at 250 kbps; size code 0 is 128 bytes and 2 is 512.
    track(2, 0, 0, numbers);
    for (int c = 1; c <= 3; ++c) track(5, c, 2, {1, 6, 2, 7, 3, 8, 4, 9, 5});
    return out;
}

}  // namespace

TEST(TelediskPeers, ReadsWhatDsktransWrites)
{
    if (!have("dsktrans")) GTEST_SKIP() << "dsktrans is missing: install Debian's libdsk-utils";
    // A raw 360K disk to Teledisk, with a comment: the same sectors, in order, and the comment;
    // every CRC as libdsk computes it matches.
    test::temp_dir dir;
    const disk::decoded_disk d = pc_disk();
    const bytes raw = raw_of(d);
    test::write_file(dir / "disk.raw", raw);
    const test::run_result r = test::run(
        dir.path(), "dsktrans -itype raw -format ibm360 -comment 'written by dsktrans' disk.raw -otype tele disk.td0 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const disk::decoded_disk back = decoded(test::read_file(dir / "disk.td0"));
    EXPECT_EQ(back.comment, "written by dsktrans");
    ASSERT_EQ(back.tracks.size(), 80u);
    for (std::size_t t = 0; t < back.tracks.size(); ++t) {
        EXPECT_EQ(back.tracks[t].cylinder, static_cast<int>(t / 2));
        EXPECT_EQ(back.tracks[t].head, static_cast<int>(t % 2));
        EXPECT_EQ(back.tracks[t].rate_kbps, 250);
    }
    EXPECT_TRUE(test::same(raw_of(back), raw));
}

TEST(TelediskPeers, ReadsWhatDskdumpWrites)
{
    if (!have("dskdump")) GTEST_SKIP() << "dskdump is missing: install Debian's libdsk-utils";
    // Sector by sector from ImageDisk: an FM track, the interleave, and the comment kept.
    test::temp_dir dir;
    const imd_disk imd = imd_of_a_few_tracks();
    test::write_file(dir / "disk.imd", imd.file);
    const test::run_result r = test::run(dir.path(), "dskdump -itype imd disk.imd -otype tele disk.td0 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    // Unlike the dsktrans test this compares sector order, IDs and recording as well, so the
    // interleave 1, 6, 2, 7 and the FM track have to come through the copy.
    expect_same_disk(decoded(test::read_file(dir / "disk.td0")), imd.disk);
}

