// The ImageDisk container: files built here byte by byte decoded, disks encoded and read back,
// what the container cannot hold, damaged files refused; and against dsktrans, floptool and
// cpmtools (-T imd), which are skipped where they are not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "imd.h"
#include "imd_check.h"
#include "support.h"

namespace {

using test::bytes;
using disk::decoded_disk;
using disk::decoded_sector;
using disk::decoded_track;
using disk::recording;

// The date is day first: the fifth of March 2024, which the encoder tests below pass as
// moment{2024, 3, 5, 14, 7}. A moment carries no seconds here, so a line made from one ends in 00.
// The text has no line end of its own; users of it add CR LF.
constexpr const char* stamp_line = "IMD 1.18: 05/03/2024 14:07:00";

// An ImageDisk file as ImageDisk lays one out, put together a field at a time.
struct imd_file {
    bytes b;
    // Entry 0 is the end of the comment, before any track, so the index of an entry equals the
    // number of whole tracks in a file cut at that offset. EveryCutIsRefusedOrEndsBetweenTracks
    // depends on this.
    std::vector<std::size_t> track_ends;  // where each whole track ends

    explicit imd_file(const std::string& header = std::string(stamp_line) + "\r\n", const std::string& comment = "")
    {
        text(header + comment);
        b.push_back(0x1A);
        // Noted after the 0x1a byte: a file cut here is a sound one with no tracks, while one cut
        // a byte earlier has a comment without an end.
        track_ends.push_back(b.size());
    }
    void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    // A track header and its maps (the head byte's map flags set where a map is given).
    imd_file& track(int mode, int cylinder, int head, int code, const bytes& numbers, const bytes& cylinders = {},
                    const bytes& heads = {})
    {
        // A map is flagged by being non-empty, so flags and maps cannot disagree here. A file
        // whose flag promises a map that is cut short has to be made by adding raw bytes to b, as
        // the damage rows do.
        const int flags = (cylinders.empty() ? 0 : 0x80) | (heads.empty() ? 0 : 0x40);
        // The header is five bytes: mode, cylinder, head byte, sector count, size code. The count
        // comes from the numbering map alone, and no value is checked, so that damaged headers can
        // be built too. Head 1 with both maps gives 1 | 0x80 | 0x40 = 0xC1.
        b.insert(b.end(), {static_cast<unsigned char>(mode), static_cast<unsigned char>(cylinder),
                           static_cast<unsigned char>(head | flags), static_cast<unsigned char>(numbers.size()),
                           static_cast<unsigned char>(code)});
        // The maps must follow in this order: numbers, cylinders, heads. One that was not given is
        // empty and adds no bytes. The lengths of the two optional maps are not compared with the
        // count, so the caller must give one entry for each sector.
        for (const bytes* map : {&numbers, &cylinders, &heads}) b.insert(b.end(), map->begin(), map->end());
        return *this;
    }
    // The data is taken as given, whatever the type asks for: an odd type needs a whole sector, an
    // even one above 0 a single fill byte, and type 0 nothing. Tests leave data short on purpose
    // to make a cut file.
    imd_file& record(int type, const bytes& data = {})
    {
        b.push_back(static_cast<unsigned char>(type));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // Writes nothing to the file, since the format has no mark at the end of a track; it only
    // notes the offset. Files whose track_ends nobody reads may leave it out.
    imd_file& end_track()
    {
        track_ends.push_back(b.size());
        return *this;
    }
};

// Sector numbers are bytes, so first + count - 1 must not pass 255 or the numbers wrap to 0.
// numbered(1, 255) is the longest run from 1 that fits.
bytes numbered(int first, int count)
{
    bytes n;
    for (int i = 0; i < count; ++i) n.push_back(static_cast<unsigned char>(first + i));
    return n;
}

decoded_disk decode(const bytes& file)
{
    decoded_disk d;
    std::string why;
    // A void assertion that returns could not be used in a function with a result, so a refusal is
    // recorded as a failure and the test goes on with whatever was decoded. Callers therefore
    // assert the number of tracks before they index them.
    EXPECT_TRUE(disk::imd_decode(file.data(), file.size(), d, why)) << why;
    return d;
}

// Without a moment the header line made for a disk that has no ImageDisk signature carries a fixed
// date, 01/01/1980, so that the bytes of a test's output do not depend on the clock.
bytes encode(const decoded_disk& d, disk::losses* lost = nullptr, const std::optional<disk::moment>& now = std::nullopt)
{
    return test::encoded_by(disk::imd_encode, d, lost, now);
}

using test::data_of;

// A sector appended to a track of a disk being built.
void add(decoded_disk& d, decoded_track& t, disk::sector_id id, const bytes& data, std::uint8_t flags = 0)
{
    decoded_sector s;
    s.id = id;
    s.flags = flags;
    // Taken from the track at the time of the call, so the track's density must be set before its
    // sectors are added. A test that wants mixed densities changes the sector afterwards.
    s.density = t.density;
    // The bytes go into the disk's common data and the sector keeps only their place and length.
    // The track must therefore end up in the same disk that was passed here, or its sectors would
    // point into other data.
    s.at = d.add_data(data.data(), data.size());
    // The length is that of the data, not the one the size code in the ID stands for. This lets a
    // test build a sector whose data and size code disagree.
    s.bytes = static_cast<std::uint32_t>(data.size());
    t.sectors.push_back(s);
}

// The defaults, MFM at 250 kbps, are what ImageDisk calls mode 5. The track is returned by value
// and belongs to no disk until it is pushed into one, which copies it, so sectors are added first.
decoded_track track_at(int cylinder, int head, recording density = recording::mfm, int rate = 250)
{
    decoded_track t;
    t.cylinder = cylinder;
    t.head = head;
    t.density = density;
    t.rate_kbps = rate;
    return t;
}

bytes filled(std::size_t n, unsigned char value) { return bytes(n, value); }

// ---- Recognising. ----

TEST(ImdRecognise, BySignatureAlone)
{
    // The four bytes "IMD " decide alone, with case and the trailing space counting. The third row
    // has nothing after them and is still recognised, though such a file would not decode.
    struct row {
        std::string bytes;
        bool imd;
    } rows[] = {
        {std::string(stamp_line) + "\r\n\x1a", true},
        {"IMD LibDsk 1.5.9: 31/12/2026 19:36:21\r\n\x1a", true},
        {"IMD ", true},  // cut short, but its signature kept
        {"IMD", false},
        {"IMX 1.18: ", false},
        {"imd 1.18: ", false},
        {"", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(disk::imd_recognise(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size()), r.imd)
            << r.bytes;
}

// ---- Decoding. ----

// Every record type, the maps, an FM track and an empty one; and written back, the same bytes.
imd_file every_kind_file()
{
    imd_file f(std::string(stamp_line) + "\r\n", "Kaypro II CP/M 2.2\r\nside A\r\n");
    // Nine sectors, one for each record type 0 to 8 in order, with their numbers interleaved. The
    // maps differ from the track header in one place each: the fourth sector (number 2) says
    // cylinder 7, and the third (number 6) says head 0.
    f.track(5, 2, 1, 0, {5, 1, 6, 2, 7, 3, 8, 4, 9}, {2, 2, 2, 7, 2, 2, 2, 2, 2}, {1, 1, 0, 1, 1, 1, 1, 1, 1});
    // Each uncompressed record of type n holds the pattern of seed n, so the decoding test can
    // work out the expected data from the sector's index alone.
    f.record(0).record(1, test::pattern(128, 1)).record(2, {0xE5}).record(3, test::pattern(128, 3)).record(4, {0x00});
    f.record(5, test::pattern(128, 5)).record(6, {0x41}).record(7, test::pattern(128, 7)).record(8, {0xFF}).end_track();
    // Mode 2 is FM at 250 kbps and size code 1 is 256 bytes, so this track differs from the first
    // in recording and sector size. It has no maps, and its sectors take cylinder and head from
    // the track header.
    f.track(2, 3, 0, 1, {1, 2}).record(1, test::pattern(256, 10)).record(2, {0x20}).end_track();
    // A sector count of 0 leaves just the five header bytes: no maps and no records.
    f.track(0, 4, 0, 0, {}).end_track();
    return f;
}

TEST(ImdDecode, EveryRecordTypeTheMapsAndTheModes)
{
    const imd_file f = every_kind_file();
    const decoded_disk d = decode(f.b);
    EXPECT_EQ(d.signature, stamp_line);
    EXPECT_EQ(d.comment, "Kaypro II CP/M 2.2\r\nside A\r\n");
    ASSERT_EQ(d.tracks.size(), 3u);

    const decoded_track& t = d.tracks[0];
    EXPECT_EQ(t.cylinder, 2);
    EXPECT_EQ(t.head, 1);
    EXPECT_EQ(t.density, recording::mfm);
    EXPECT_EQ(t.rate_kbps, 250);
    // The cylinder and head expected here are those of the sector IDs, which come from the maps,
    // while the track above keeps the ones in its header. Hence cylinder 7 at record type 3 and
    // head 0 at type 2.
    struct row {
        int c, h, r;
        std::uint8_t flags;
        int fill;  // -1: the record's own bytes (the pattern of seed `type`); -2: no data
    } rows[] = {
        {2, 1, 5, disk::sector_no_data, -2},
        {2, 1, 1, 0, -1},
        {2, 0, 6, 0, 0xE5},
        {7, 1, 2, disk::sector_deleted, -1},
        {2, 1, 7, disk::sector_deleted, 0x00},
        {2, 1, 3, disk::sector_data_error, -1},
        {2, 1, 8, disk::sector_data_error, 0x41},
        {2, 1, 4, disk::sector_deleted | disk::sector_data_error, -1},
        {2, 1, 9, disk::sector_deleted | disk::sector_data_error, 0xFF},
    };
    // Has to stop the test on failure, because the loop indexes both lists by the same i.
    ASSERT_EQ(t.sectors.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const decoded_sector& s = t.sectors[i];
        const row& r = rows[i];
        // The index serves as row number, record type and pattern seed at once, since
        // every_kind_file writes its types in order from 0.
        SCOPED_TRACE("record type " + std::to_string(i));
        EXPECT_EQ(s.id.cylinder, r.c);
        EXPECT_EQ(s.id.head, r.h);
        EXPECT_EQ(s.id.record, r.r);
        EXPECT_EQ(s.id.size_code, 0);
        EXPECT_EQ(s.flags, r.flags);
        EXPECT_EQ(s.density, recording::mfm);
        // A sector without data keeps its ID and its place in the track but has a length of 0; the
        // size code is still the track's, as checked above.
        if (r.fill == -2)
            EXPECT_EQ(s.bytes, 0u);
        else
            EXPECT_EQ(data_of(d, s), r.fill == -1 ? test::pattern(128, static_cast<unsigned>(i)) : filled(128, static_cast<unsigned char>(r.fill)));
    }

    const decoded_track& fm = d.tracks[1];
    EXPECT_EQ(fm.density, recording::fm);
    EXPECT_EQ(fm.rate_kbps, 250);
    ASSERT_EQ(fm.sectors.size(), 2u);
    EXPECT_EQ(fm.sectors[0].density, recording::fm);
    EXPECT_EQ(fm.sectors[1].id.size_code, 1);
    EXPECT_EQ(data_of(d, fm.sectors[0]), test::pattern(256, 10));
    EXPECT_EQ(data_of(d, fm.sectors[1]), filled(256, 0x20));
    // A track with no sectors is still a track.
    EXPECT_EQ(d.tracks[2].cylinder, 4);
    EXPECT_TRUE(d.tracks[2].sectors.empty());

    // Written back, as ImageDisk wrote it: compressed where it was, the maps where they were.
    EXPECT_TRUE(test::same(encode(d), f.b));
}

TEST(ImdDecode, TheModesRecordingAndRate)
{
    imd_file f;
    // The mode doubles as the cylinder number, so the tracks are distinct and d.tracks[mode] is
    // the one written with that mode. No sectors are needed, as recording and rate belong to the
    // track header.
    for (int mode = 0; mode <= 5; ++mode) f.track(mode, mode, 0, 0, {}).end_track();
    const decoded_disk d = decode(f.b);
    // Modes 0 to 2 are FM and 3 to 5 MFM, and in each three the rates run 500, 300, 250. Mode 4,
    // for example, is MFM at 300 kbps.
    const struct {
        recording density;
        int rate;
    } modes[] = {{recording::fm, 500}, {recording::fm, 300}, {recording::fm, 250},
                 {recording::mfm, 500}, {recording::mfm, 300}, {recording::mfm, 250}};
    ASSERT_EQ(d.tracks.size(), 6u);
    for (int mode = 0; mode <= 5; ++mode) {
        EXPECT_EQ(d.tracks[mode].density, modes[mode].density) << "mode " << mode;
        EXPECT_EQ(d.tracks[mode].rate_kbps, modes[mode].rate) << "mode " << mode;
    }
    EXPECT_TRUE(test::same(encode(d), f.b));
}

TEST(ImdDecode, TheHeaderLineAndTheCommentAsTheyAre)
{
    struct row {
        std::string head, signature, comment;
        // False where the first line did not end in CR LF, because the encoder writes CR LF after
        // the signature in any case. "IMD 1.10" followed directly by 0x1a comes back two bytes
        // longer.
        bool same_back;  // encoded, the same bytes
    } rows[] = {
        {std::string(stamp_line) + "\r\n\x1a", stamp_line, "", true},
        {"IMD LibDsk 1.5.9: 31/12/2026 19:36:21\r\n\x1a", "IMD LibDsk 1.5.9: 31/12/2026 19:36:21", "", true},
        {std::string(stamp_line) + "\r\nline one\r\n\r\nline \x01three\x1a", stamp_line, "line one\r\n\r\nline \x01three", true},
        // A line ended otherwise, or not at all, is written back with CR LF.
        {std::string(stamp_line) + "\nunix\n\x1a", stamp_line, "unix\n", false},
        {"IMD 1.10\x1a", "IMD 1.10", "", false},
    };
    for (const row& r : rows) {
        const bytes file(r.head.begin(), r.head.end());
        const decoded_disk d = decode(file);
        EXPECT_EQ(d.signature, r.signature) << r.head;
        EXPECT_EQ(d.comment, r.comment) << r.head;
        EXPECT_TRUE(d.tracks.empty());
        const bytes back = encode(d);
        EXPECT_EQ(back == file, r.same_back) << r.head;
        // Decoded a second time so that the rows whose bytes change are shown to lose nothing but
        // the form of the line end: signature and comment stay the same.
        const decoded_disk again = decode(back);
        EXPECT_EQ(again.signature, r.signature);
        EXPECT_EQ(again.comment, r.comment);
    }
}

// A QX-10 disk as it is dumped: four system tracks of 16 x 256 bytes, the rest 10 x 512.
TEST(ImdDecode, SectorSizesThatChangeBetweenTracks)
{
    imd_file f(std::string(stamp_line) + "\r\n", "QX-10 CP/M\r\n");
    for (int cylinder = 0; cylinder < 40; ++cylinder)
        for (int head = 0; head < 2; ++head) {
            // Cylinders 0 and 1 on both sides are the four system tracks, which are tracks 0 to 3
            // in the file's order; the checks below use i < 4 for the same choice.
            const bool system = cylinder < 2;
            const int count = system ? 16 : 10;
            f.track(5, cylinder, head, system ? 1 : 2, numbered(1, count));
            // The seed differs for each sector, as a track has at most 16 and so stays within the
            // 20 seeds given to a side. Cylinder 1, side 1, index 3 has seed 40 + 20 + 3 = 63.
            // Data taken from a neighbouring sector or track would have another seed.
            for (int r = 0; r < count; ++r)
                f.record(1, test::pattern(system ? 256 : 512, static_cast<unsigned>(cylinder * 40 + head * 20 + r)));
            f.end_track();
        }
    const decoded_disk d = decode(f.b);
    ASSERT_EQ(d.tracks.size(), 80u);
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        const decoded_track& t = d.tracks[i];
        const bool system = i < 4;
        EXPECT_EQ(t.cylinder, static_cast<int>(i / 2));
        EXPECT_EQ(t.head, static_cast<int>(i % 2));
        ASSERT_EQ(t.sectors.size(), system ? 16u : 10u) << "track " << i;
        for (std::size_t r = 0; r < t.sectors.size(); ++r) {
            EXPECT_EQ(t.sectors[r].id.size_code, system ? 1 : 2);
            EXPECT_EQ(data_of(d, t.sectors[r]),
                      test::pattern(system ? 256 : 512, static_cast<unsigned>(t.cylinder * 40 + t.head * 20 + static_cast<int>(r))));
        }
    }
    EXPECT_TRUE(test::same(encode(d), f.b));
}

TEST(ImdDecode, RefusesADamagedFileNamingTheTrack)
{
    const std::string head = std::string(stamp_line) + "\r\n";
    // One sound track, then the track of each row.
    const auto after_one = [&](const auto& damage) {
        imd_file f(head);
        f.track(5, 0, 0, 0, {1}).record(2, {0xE5}).end_track();
        damage(f);
        return f.b;
    };
    // The reason names as much of the place as was read. A header cut after four of its five bytes
    // still gives cylinder and head, so the track is named; cut after two, it has no head yet and
    // the reason names no track. Sectors are named by their number in the map, not by position:
    // the second of {7, 8} is sector 8.
    struct row {
        const char* name;
        bytes file;
        std::string why;
        std::size_t tracks_kept;
    } rows[] = {
        {"not imd", bytes{'I', 'M', 'X', ' ', '1', 0x1A}, "the file does not begin with \"IMD \", as an imagedisk file does", 0},
        {"no comment end", bytes{'I', 'M', 'D', ' ', '1', '\r', '\n', 'x'}, "the comment has no end: the file holds no 0x1a byte", 0},
        {"mode 6", after_one([](imd_file& f) { f.track(6, 1, 0, 0, {1}).record(0); }),
         "track 1 side 0: mode 6 is none of imagedisk's (0 to 5)", 1},
        {"size code 7", after_one([](imd_file& f) { f.track(5, 1, 0, 7, {1}).record(0); }),
         "track 1 side 0: size code 7 is out of range (0 to 6)", 1},
        {"a size table", after_one([](imd_file& f) { f.track(5, 1, 1, 0xFF, {1}).record(0); }),
         "track 1 side 1: a size for each sector (size code 0xff) is not supported", 1},
        {"head 2", after_one([](imd_file& f) { f.track(5, 1, 2, 0, {1}).record(0); }),
         "track 1 side 2: the head byte 0x02 names a head other than 0 or 1", 1},
        {"record type 9", after_one([](imd_file& f) { f.track(5, 1, 0, 0, {7, 8}).record(1, filled(128, 1)).record(9); }),
         "track 1 side 0 sector 8: record type 9 is none of imagedisk's (0 to 8)", 1},
        {"track header cut", after_one([](imd_file& f) { f.b.insert(f.b.end(), {5, 1, 0, 1}); }),
         "track 1 side 0: the track header runs past the end of the file", 1},
        {"track header cut early", after_one([](imd_file& f) { f.b.insert(f.b.end(), {5, 1}); }),
         "the file ends inside a track header", 1},
        {"numbering map cut", after_one([](imd_file& f) { f.b.insert(f.b.end(), {5, 1, 0, 9, 0, 1, 2}); }),
         "track 1 side 0: the sector numbering map runs past the end of the file", 1},
        {"cylinder map cut", after_one([](imd_file& f) { f.b.insert(f.b.end(), {5, 1, 0x80, 2, 0, 1, 2, 1}); }),
         "track 1 side 0: the cylinder map runs past the end of the file", 1},
        {"head map cut", after_one([](imd_file& f) { f.b.insert(f.b.end(), {5, 1, 0xC0, 2, 0, 1, 2, 1, 1, 0}); }),
         "track 1 side 0: the head map runs past the end of the file", 1},
        {"records missing", after_one([](imd_file& f) { f.track(5, 1, 0, 0, {1, 2}).record(2, {0}); }),
         "track 1 side 0 sector 2: the sector's record runs past the end of the file", 1},
        {"data cut", after_one([](imd_file& f) { f.track(5, 1, 0, 0, {4}).record(1, filled(127, 1)); }),
         "track 1 side 0 sector 4: the sector data runs past the end of the file", 1},
        {"fill byte missing", after_one([](imd_file& f) { f.track(5, 1, 0, 0, {4}).record(4); }),
         "track 1 side 0 sector 4: the sector data runs past the end of the file", 1},
    };
    for (const row& r : rows) {
        // A fresh disk and reason for each row, so that nothing left by an earlier row is counted.
        decoded_disk d;
        std::string why;
        EXPECT_FALSE(disk::imd_decode(r.file.data(), r.file.size(), d, why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        // A damaged track is dropped whole, even if some of its sectors were read: in the row with
        // record type 9, sector 7 was sound, and still only the track before it remains.
        EXPECT_EQ(d.tracks.size(), r.tracks_kept) << r.name;
    }
}

// Cut anywhere, a file is refused, but where the cut falls between tracks: then it is the
// tracks before it.
TEST(ImdDecode, EveryCutIsRefusedOrEndsBetweenTracks)
{
    const imd_file f = every_kind_file();
    // Starts with an empty file and stops one byte short of the whole one, which other tests
    // decode.
    for (std::size_t n = 0; n < f.b.size(); ++n) {
        decoded_disk d;
        std::string why;
        const bool whole = disk::imd_decode(f.b.data(), n, d, why);
        // A cut is good exactly when its offset was noted while the file was built. The offsets
        // differ from each other, since each track adds at least its five header bytes, so the
        // entry found also gives the number of tracks to expect.
        const auto end = std::find(f.track_ends.begin(), f.track_ends.end(), n);
        EXPECT_EQ(whole, end != f.track_ends.end()) << "cut at " << n << ": " << why;
        EXPECT_EQ(whole, why.empty()) << "cut at " << n;
        if (whole) {
            EXPECT_EQ(d.tracks.size(), static_cast<std::size_t>(end - f.track_ends.begin())) << "cut at " << n;
        }
    }
}

// Compressed records of the largest sectors hold the most data in the fewest bytes: decoding
// stops at 16 MiB.
TEST(ImdDecode, StopsAtSixteenMebibytes)
{
    imd_file f;
    for (int cylinder = 0; cylinder < 9; ++cylinder) {
        // Size code 6 is 128 << 6 = 8,192 bytes, and a compressed record stores that in two. A
        // track of 255 sectors decodes to 2,088,960 bytes and eight of them to 16,711,680, which
        // leaves 65,536 below 16 MiB (16,777,216): room for eight more sectors, so the ninth of
        // track 8 is refused.
        f.track(5, cylinder, 0, 6, numbered(1, 255));
        for (int r = 0; r < 255; ++r) f.record(2, {0xE5});
        f.end_track();
    }
    decoded_disk d;
    std::string why;
    EXPECT_FALSE(disk::imd_decode(f.b.data(), f.b.size(), d, why));
    EXPECT_EQ(why, "track 8 side 0 sector 9: the sectors' data passes 16 MiB, the most an image holds");
    EXPECT_EQ(d.tracks.size(), 8u);
    // The bound holds for the data kept after the refusal as well, so the limit is tested before a
    // sector's bytes are added and not after.
    EXPECT_LE(d.data.size(), static_cast<std::size_t>(disk::max_image_bytes));
}

// ---- Encoding. ----

TEST(ImdEncode, TheHeaderLine)
{
    decoded_disk d;
    d.comment = "D88 DISK NAME";  // a D88 name ends with no CR LF of its own: it is written as it is
    // With no tracks in the disk the whole file is header line, comment and 0x1a, so it can be
    // compared as one string.
    const auto starts = [](const bytes& file) { return std::string(file.begin(), file.end()); };
    EXPECT_EQ(starts(encode(d, nullptr, disk::moment{2024, 3, 5, 14, 7})), std::string(stamp_line) + "\r\nD88 DISK NAME\x1a");
    EXPECT_EQ(starts(encode(d)), "IMD 1.18: 01/01/1980 00:00:00\r\nD88 DISK NAME\x1a");
    d.signature = "MV - CPCEMU Disk-File";  // another container's: not an ImageDisk header line
    EXPECT_EQ(starts(encode(d, nullptr, disk::moment{1999, 12, 31, 23, 59})), "IMD 1.18: 31/12/1999 23:59:00\r\nD88 DISK NAME\x1a");
    // A signature that is an ImageDisk header line is kept as it is, and the moment passed with it
    // is ignored; this keeps a file's own date when it is decoded and written again.
    d.signature = "IMD 1.17: 01/02/2003 04:05:06";
    EXPECT_EQ(starts(encode(d, nullptr, disk::moment{2024, 3, 5, 14, 7})), "IMD 1.17: 01/02/2003 04:05:06\r\nD88 DISK NAME\x1a");
}

TEST(ImdEncode, TheModeFromRecordingAndRate)
{
    const struct {
        recording density;
        // A rate of 0 means none is known, and it is written as 250 kbps: mode 5 for MFM and mode
        // 2 for FM.
        int rate, mode;
    } rows[] = {{recording::mfm, 250, 5}, {recording::fm, 250, 2}, {recording::mfm, 500, 3}, {recording::fm, 500, 0},
                {recording::mfm, 300, 4}, {recording::fm, 300, 1}, {recording::mfm, 0, 5}, {recording::fm, 0, 2}};
    for (const auto& r : rows) {
        decoded_disk d;
        d.tracks.push_back(track_at(0, 0, r.density, r.rate));
        const bytes file = encode(d);
        // The header line, three bytes for CR LF and 0x1a, and a track header of five. The line
        // made without a moment is as long as stamp_line, 29 characters, so the file has 37 bytes.
        // The mode is then the fifth byte from the end.
        ASSERT_EQ(file.size(), std::string(stamp_line).size() + 3 + 5);
        EXPECT_EQ(file[file.size() - 5], r.mode) << r.rate;
    }
}

// The bytes of each record kind, and a map written only where a sector's C or H is not the track's.
TEST(ImdEncode, RecordsAndMapsAsImageDiskWritesThem)
{
    decoded_disk d;
    d.signature = stamp_line;
    decoded_track t = track_at(1, 0);
    // The record type can be worked out as 1, plus 1 if the data is one byte throughout, plus 2 if
    // deleted, plus 4 for a data error; a sector without data is 0. The fifth sector, filled,
    // deleted and in error, gives 1 + 1 + 2 + 4 = 8.
    add(d, t, {1, 0, 1, 0}, filled(128, 0xE5));
    add(d, t, {1, 0, 3, 0}, test::pattern(128, 2), disk::sector_deleted);
    add(d, t, {1, 0, 5, 0}, {}, disk::sector_no_data);
    add(d, t, {1, 0, 2, 0}, filled(128, 0x00), disk::sector_data_error);
    add(d, t, {1, 0, 4, 0}, filled(128, 0x76), disk::sector_deleted | disk::sector_data_error);
    add(d, t, {1, 0, 6, 0}, test::pattern(128, 6), disk::sector_deleted | disk::sector_data_error);
    // The sector_written flag has no place in an ImageDisk file and does not change the type: a
    // pattern with a data error is type 5 with or without it.
    add(d, t, {1, 0, 7, 0}, test::pattern(128, 7), disk::sector_data_error | disk::sector_written);
    d.tracks.push_back(t);
    decoded_track other_cylinder = track_at(2, 1, recording::fm);
    add(d, other_cylinder, {2, 1, 1, 1}, filled(256, 1));
    // One sector with a cylinder other than the track's is enough to have the map written for the
    // whole track, here {2, 9}. The heads all agree with the track, so no head map is written.
    add(d, other_cylinder, {9, 1, 2, 1}, filled(256, 2));
    d.tracks.push_back(other_cylinder);
    decoded_track other_head = track_at(3, 0, recording::mfm, 500);
    // The opposite case: the head in the ID differs from the track's, so the head map is written
    // and the cylinder map is not.
    add(d, other_head, {3, 1, 1, 2}, filled(512, 3));
    d.tracks.push_back(other_head);

    // The expected file is put together by hand, with the header line that d.signature was set to,
    // so the comparison covers each byte.
    imd_file f;
    f.track(5, 1, 0, 0, {1, 3, 5, 2, 4, 6, 7});
    f.record(2, {0xE5}).record(3, test::pattern(128, 2)).record(0).record(6, {0x00}).record(8, {0x76});
    f.record(7, test::pattern(128, 6)).record(5, test::pattern(128, 7));
    f.track(2, 2, 1, 1, {1, 2}, {2, 9}).record(2, {1}).record(2, {2});
    f.track(3, 3, 0, 2, {1}, {}, {1}).record(2, {3});
    EXPECT_TRUE(test::same(encode(d), f.b));
}

TEST(ImdEncode, SaysWhatItCannotHoldAndWritesTheRest)
{
    struct row {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing; a row that needs
        // an outside value would need another type here.
        void (*build)(decoded_disk&);
        disk::losses lost;
    } rows[] = {
        {"two sizes", [](decoded_disk& d) {
             // The sizes are added out of order and reported once for the track, in rising order,
             // not once for each sector.
             decoded_track t = track_at(3, 0);
             add(d, t, {3, 0, 1, 1}, filled(256, 1));
             add(d, t, {3, 0, 2, 2}, filled(512, 2));
             add(d, t, {3, 0, 3, 0}, filled(128, 2));
             d.tracks.push_back(t);
         }, {"track 3 side 0 holds sectors of 128, 256 and 512 bytes"}},
        {"data not of its size code", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0);
             add(d, t, {3, 0, 5, 1}, test::pattern(512, 1));
             add(d, t, {3, 0, 6, 1}, test::pattern(100, 1));
             d.tracks.push_back(t);
         }, {"track 3 side 0 sector 5 holds 512 bytes, not the 256 of its size code 1",
             "track 3 side 0 sector 6 holds 100 bytes, not the 256 of its size code 1"}},
        {"an ID CRC error and another status", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0);
             add(d, t, {3, 0, 5, 1}, filled(256, 0), disk::sector_id_error);
             add(d, t, {3, 0, 6, 1}, filled(256, 0), disk::sector_other_status | disk::sector_deleted);
             d.tracks.push_back(t);
         }, {"track 3 side 0 sector 5 has an ID CRC error", "track 3 side 0 sector 6 has a status imagedisk has no record type for"}},
        {"FM and MFM", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0);
             add(d, t, {3, 0, 1, 1}, filled(256, 0));
             add(d, t, {3, 0, 2, 1}, filled(256, 0));
             // Changed after the sector was added, since add gives each sector the density of its
             // track.
             t.sectors[1].density = recording::fm;
             d.tracks.push_back(t);
         }, {"track 3 side 0 holds FM and MFM sectors"}},
        {"a rate without a mode", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0, recording::mfm, 1000);
             add(d, t, {3, 0, 1, 1}, filled(256, 0));
             d.tracks.push_back(t);
         }, {"track 3 side 0 is recorded at 1000 kbps, a rate imagedisk has no mode for"}},
        {"a head above 1 and a cylinder above 255", [](decoded_disk& d) {
             // Tracks without sectors are enough, as cylinder and head alone decide. The first two
             // are left out with a reason each; the third fits and must cause none.
             d.tracks.push_back(track_at(3, 2));
             d.tracks.push_back(track_at(256, 0));
             d.tracks.push_back(track_at(4, 1));
         }, {"track 3 side 2 is left out: imagedisk holds sides 0 and 1 only",
             "track 256 side 0 is left out: imagedisk holds cylinders 0 to 255 only"}},
        {"256 sectors", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0);
             // Numbers 0 to 255 are all distinct and each fits its byte, so the count of 256 is
             // the only thing wrong with this track.
             for (int r = 0; r < 256; ++r) add(d, t, {3, 0, static_cast<std::uint8_t>(r), 0}, filled(128, 0));
             d.tracks.push_back(t);
         }, {"track 3 side 0 holds 256 sectors: imagedisk holds 255 a track, and the rest are left out"}},
        {"size code 7", [](decoded_disk& d) {
             decoded_track t = track_at(3, 0);
             add(d, t, {3, 0, 4, 2}, filled(512, 0));
             // Neither the 512 bytes nor the other sector's size agrees with size code 7, yet a
             // single reason is expected: the code itself.
             add(d, t, {3, 0, 5, 7}, filled(512, 0));
             d.tracks.push_back(t);
         }, {"track 3 side 0 sector 5 has size code 7, above imagedisk's largest (6)"}},
        {"a 0x1a in the comment", [](decoded_disk& d) { d.comment = "name\x1a" "after"; },
         {"the comment holds a 0x1a byte, which ends an imagedisk comment: it is cut there"}},
        {"nothing lost", [](decoded_disk& d) {
             // Things that might look like a loss but are not: a rate of 0, a sector without data,
             // a track without sectors, and side 1 stored before side 0.
             decoded_track t = track_at(0, 1, recording::fm, 0);
             add(d, t, {0, 1, 1, 0}, filled(128, 0), disk::sector_deleted | disk::sector_data_error);
             add(d, t, {0, 1, 2, 0}, {}, disk::sector_no_data);
             d.tracks.push_back(t);
             d.tracks.push_back(track_at(0, 0));
         }, {}},
    };
    for (const row& r : rows) {
        decoded_disk d;
        r.build(d);
        disk::losses lost;
        const bytes file = encode(d, &lost);
        // The whole list is compared, so an extra reason or a change in their order fails as well
        // as a missing one.
        EXPECT_EQ(lost, r.lost) << r.name;
        // What could be kept is a sound file.
        decoded_disk back;
        std::string why;
        EXPECT_TRUE(disk::imd_decode(file.data(), file.size(), back, why)) << r.name << ": " << why;
    }
}

// Written at the track's size, a sector of another size is cut or padded with zero bytes; the
// first 255 of a track's sectors are kept.
TEST(ImdEncode, WhatIsKeptOfWhatCannotBeHeld)
{
    decoded_disk d;
    decoded_track t = track_at(3, 0);
    // The track is written with size code 1, 256 bytes. Sector 2 therefore loses its second half
    // and its own size code, and the two sectors of 100 bytes gain 156 zeros each.
    add(d, t, {3, 0, 1, 1}, test::pattern(256, 1));
    add(d, t, {3, 0, 2, 2}, test::pattern(512, 2));
    add(d, t, {3, 0, 3, 1}, test::pattern(100, 3));
    add(d, t, {3, 0, 4, 1}, filled(100, 0));
    d.tracks.push_back(t);
    disk::losses lost;
    const decoded_disk back = decode(encode(d, &lost));
    ASSERT_EQ(back.tracks.size(), 1u);
    const auto& s = back.tracks[0].sectors;
    ASSERT_EQ(s.size(), 4u);
    const bytes longer = test::pattern(512, 2);
    EXPECT_EQ(data_of(back, s[1]), bytes(longer.begin(), longer.begin() + 256));
    bytes padded = test::pattern(100, 3);
    padded.resize(256, 0);
    EXPECT_EQ(data_of(back, s[2]), padded);
    EXPECT_EQ(data_of(back, s[3]), filled(256, 0));
    for (const decoded_sector& x : s) EXPECT_EQ(x.id.size_code, 1);
}

// ---- Against the peers. ----

bool have(const std::string& tool)
{
    return test::run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body,
// not in a helper. What ran before it has still been checked.
#define NEED(tool) \
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed"

// A PC 720K disk: 80 cylinders, 2 sides, 9 sectors of 512 bytes; raw, tracks in cylinder order
// with the sides alternating, as dsktrans and floptool's pc shape lay them out.
constexpr int pc_cylinders = 80, pc_heads = 2, pc_sectors = 9, pc_bytes = 512;
// 4,608 bytes; the raw disk has 160 such tracks, 737,280 bytes.
constexpr std::size_t pc_track = pc_sectors * pc_bytes;

// The track number t runs over cylinders with the sides alternating: cylinder t / 2, side t % 2.
// The fifth sector of each track and the whole of tracks 3, 10, 17 and so on hold one byte value.
// That value is 0xE5 - t, which goes down to 70 at track 159 and so never wraps.
bytes pc_raw()
{
    bytes raw;
    for (int t = 0; t < pc_cylinders * pc_heads; ++t)
        for (int r = 0; r < pc_sectors; ++r) {
            // Some sectors one byte value throughout, to be compressed.
            const bytes s = r == 4 || t % 7 == 3 ? filled(pc_bytes, static_cast<unsigned char>(0xE5 - t)) : test::pattern(pc_bytes, static_cast<unsigned>(t * 9 + r));
            raw.insert(raw.end(), s.begin(), s.end());
        }
    return raw;
}

// The raw disk as a decoded disk, each track's sectors interleaved 2:1 (dsktrans and floptool
// find them by their numbers).
decoded_disk pc_decoded(const bytes& raw)
{
    decoded_disk d;
    d.comment = "cpmdisk test disk\r\n";
    for (int t = 0; t < pc_cylinders * pc_heads; ++t) {
        decoded_track track = track_at(t / 2, t % 2);
        for (int r : {1, 6, 2, 7, 3, 8, 4, 9, 5}) {
            // The data is looked up by sector number and not by position on the track. Number 6
            // stands second in the interleave but is read 5 x 512 = 2,560 bytes into its track.
            // The raw disk must hold all 160 tracks.
            const auto at = raw.begin() + static_cast<std::ptrdiff_t>(t * pc_track + (r - 1) * pc_bytes);
            add(d, track, {static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), static_cast<std::uint8_t>(r), 2},
                bytes(at, at + pc_bytes));
        }
        d.tracks.push_back(track);
    }
    return d;
}

TEST(ImdPeers, WhatIsEncodedReadsBackThroughDsktransAndFloptool)
{
    const bytes raw = pc_raw();
    const bytes file = encode(pc_decoded(raw), nullptr, disk::moment{2024, 3, 5, 14, 7});
    test::temp_dir dir;
    test::write_file(dir / "disk.imd", file);
    // A plain condition and not NEED, so that a machine without dsktrans still runs the floptool
    // half. Where floptool alone is absent the test counts as skipped, though this half was run.
    if (have("dsktrans")) {
        const test::run_result r = test::run(dir.path(), "dsktrans -itype imd -otype raw -format ibm720 disk.imd libdsk.raw 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(test::same(test::read_file(dir / "libdsk.raw"), raw));
    }
    NEED("floptool");
    const test::run_result id = test::run(dir.path(), "floptool identify disk.imd 2>&1");
    EXPECT_EQ(id.status, 0) << id.output;
    EXPECT_NE(id.output.find("imd"), std::string::npos) << id.output;
    const test::run_result r = test::run(dir.path(), "floptool flopconvert imd pc disk.imd mame.img 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test::same(test::read_file(dir / "mame.img"), raw));
}

TEST(ImdPeers, WhatDsktransWritesDecodesToTheSameSectors)
{
    NEED("dsktrans");
    const bytes raw = pc_raw();
    test::temp_dir dir;
    test::write_file(dir / "disk.raw", raw);
    const test::run_result r = test::run(dir.path(), "dsktrans -itype raw -format ibm720 -otype imd disk.raw disk.imd 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes file = test::read_file(dir / "disk.imd");
    const decoded_disk d = decode(file);
    EXPECT_TRUE(d.signature.starts_with("IMD ")) << d.signature;
    ASSERT_EQ(d.tracks.size(), static_cast<std::size_t>(pc_cylinders * pc_heads));
    for (int t = 0; t < pc_cylinders * pc_heads; ++t) {
        const decoded_track& track = d.tracks[static_cast<std::size_t>(t)];
        EXPECT_EQ(track.cylinder, t / 2);
        EXPECT_EQ(track.head, t % 2);
        EXPECT_EQ(track.density, recording::mfm);
        EXPECT_EQ(track.rate_kbps, 250);
        ASSERT_EQ(track.sectors.size(), static_cast<std::size_t>(pc_sectors)) << "track " << t;
        for (const decoded_sector& s : track.sectors) {
            EXPECT_EQ(s.id.cylinder, t / 2);
            EXPECT_EQ(s.id.head, t % 2);
            EXPECT_EQ(s.id.size_code, 2);
            EXPECT_EQ(s.flags, 0);
            // Found by its number, so the order in which dsktrans lays the sectors on the track
            // does not matter.
            const auto at = raw.begin() + static_cast<std::ptrdiff_t>(t * pc_track + (s.id.record - 1) * pc_bytes);
            ASSERT_TRUE(test::same(data_of(d, s), bytes(at, at + pc_bytes))) << "track " << t << " sector " << int{s.id.record};
        }
    }
    // Encoded again, byte for byte what dsktrans wrote.
    EXPECT_TRUE(test::same(encode(d), file));
}

TEST(ImdPeers, CpmtoolsReadsTheFilesOfWhatIsEncoded)
{
    NEED("mkfs.cpm");
    test::temp_dir dir;
    // 5,000 is not a multiple of CP/M's 128-byte record (39 x 128 = 4,992), so the comparison at
    // the end also covers the exact length of the file.
    const bytes text = test::pattern(5000, 4);
    test::write_file(dir / "notes.txt", text);
    const test::run_result made = test::run(dir.path(), "mkfs.cpm -f cpm86-720 disk.raw && cpmcp -f cpm86-720 disk.raw notes.txt 0:notes.txt 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    bytes raw = test::read_file(dir / "disk.raw");
    // pc_decoded reads 737,280 bytes whatever the image holds, so the file is brought to that
    // length first, with 0xE5, the usual filler of an unused CP/M disk.
    raw.resize(pc_cylinders * pc_heads * pc_track, 0xE5);
    test::write_file(dir / "disk.imd", encode(pc_decoded(raw)));
    const test::run_result ls = test::run(dir.path(), "cpmls -T imd -f cpm86-720 disk.imd 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.output;
    EXPECT_EQ(ls.output, "0:\nnotes.txt\n");
    const test::run_result cp = test::run(dir.path(), "cpmcp -T imd -f cpm86-720 disk.imd 0:notes.txt back.txt 2>&1");
    ASSERT_EQ(cp.status, 0) << cp.output;
    EXPECT_TRUE(test::same(test::read_file(dir / "back.txt"), text));
}

// ---- The fuzz target's inputs. ----

// The files of the tests above pass the fuzz target's checks (its saved inputs are replayed with
// every target's).
TEST(ImdFuzzInputs, PassTheirChecks)
{
    const bytes every = every_kind_file().b;
    // The check returns an empty string when it holds and otherwise what failed, so a failure here
    // prints the reason.
    EXPECT_EQ(test::check_imd_input(every.data(), every.size()), "");
}

}  // namespace
