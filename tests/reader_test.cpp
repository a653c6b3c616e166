#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers.h"
#include "directory.h"
#include "peers.h"
#include "reader.h"
#include "store.h"
#include "stow.h"
#include "work.h"
#include "support.h"

using namespace disk;
using test::bytes;

namespace {

using order = std::array<int, sectors_per_track>;  // the sector number of each record of a track

// Orders of a track's sectors that images of real disks show, and one that differs by track.
const order interleaved = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};
const order reversed = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const order skewed = {1, 4, 7, 10, 13, 16, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14};

order rotated(int track)
{
    order o;
    for (int i = 0; i < sectors_per_track; ++i) o[i] = (i + track) % sectors_per_track + 1;
    return o;
}

// An image laid out as a fresh one, with the sector records of every track rearranged so that
// record i holds sector order(track)[i], header and data.
bytes rearranged(const bytes& plain, const std::function<order(int)>& order_of)
{
    bytes image = plain;
    for (int t = 0; t < tracks; ++t) {
        const long start = track_offset(t * 2);
        const order o = order_of(t);
        for (int i = 0; i < sectors_per_track; ++i)
            std::copy_n(plain.begin() + start + long{o[i] - 1} * sector_record_bytes, sector_record_bytes,
                        image.begin() + start + long{i} * sector_record_bytes);
    }
    return image;
}

// The data of all 1,280 sectors in disk order, each taken from the record of its track whose
// header holds its number: what a reader that goes by sector numbers sees.
bytes raw_by_number(const bytes& image)
{
    bytes raw_disk;
    for (int t = 0; t < tracks; ++t)
        for (int s = 1; s <= sectors_per_track; ++s) {
            const long start = track_offset(t * 2);
            int i = 0;
            while (i < sectors_per_track && image[start + long{i} * sector_record_bytes + head_r] != s) ++i;
            if (i == sectors_per_track) throw std::runtime_error("no sector " + std::to_string(s));
            const auto data = image.begin() + start + long{i} * sector_record_bytes + sector_header_bytes;
            raw_disk.insert(raw_disk.end(), data, data + sector_bytes);
        }
    return raw_disk;
}

// An image opened by the reader, or nothing if it refuses it.
std::unique_ptr<image> opened(const bytes& b)
{
    auto im = std::make_unique<image>();
    std::copy_n(b.begin(), std::min<std::size_t>(b.size(), image_bytes), im->bytes.begin());
    if (!open_image(*im, b.size())) return nullptr;
    return im;
}

// A forged image whose WIDTH.COM of 5,000 bytes takes blocks 2 to 4, so that every track order
// moves its data about.
const bytes& forged()
{
    static const bytes image = test::forged_image({.program = 5000});
    return image;
}
const bytes width_data = test::padded_to_records(test::pattern(5000, 4));

}  // namespace

// Every sector is found by the number in its header, whatever place it has in its track.
TEST(Reader, FindsSectorsByTheNumberInTheirHeader)
{
    const struct { const char* what; std::function<order(int)> order_of; } rows[] = {
        {"interleaved", [](int) { return interleaved; }},
        {"reversed", [](int) { return reversed; }},
        {"skewed", [](int) { return skewed; }},
        {"rotated by track", rotated},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto im = opened(rearranged(forged(), row.order_of));
        ASSERT_TRUE(im);
        for (int t = 0; t < tracks; ++t)
            for (int s = 1; s <= sectors_per_track; ++s) {
                const unsigned char* data = sector(*im, {t, 0, s});
                ASSERT_NE(data, nullptr) << t << "/" << s;
                ASSERT_EQ(bytes(data, data + sector_bytes), test::sector(forged(), t, s)) << t << "/" << s;
            }
        const catalog c = read_directory(*im);
        ASSERT_EQ(c.files.size(), 1u);
        EXPECT_EQ(display_name(c.files[0].name), "WIDTH.COM");
        EXPECT_TRUE(test::same(file_data(*im, c.files[0]), width_data));
    }
}

// A data track must hold 16 records of 256 bytes numbered 1 to 16, each once; a system track that
// does not is still taken, its sectors found by their place. Fields that the reader does not need
// are not checked anywhere.
TEST(Reader, ChecksTheRecordsOfDataTracksOnly)
{
    using change = void (*)(unsigned char* head, int record);
    const struct { const char* what; change apply; bool refused; } faults[] = {
        {"size code 0", [](unsigned char* h, int) { h[head_n] = 0; }, true},
        {"size code 2", [](unsigned char* h, int) { h[head_n] = 2; }, true},
        {"data size 128", [](unsigned char* h, int) { h[head_size] = 0x80, h[head_size + 1] = 0; }, true},
        {"data size 512", [](unsigned char* h, int) { h[head_size + 1] = 2; }, true},
        {"data size 257", [](unsigned char* h, int) { h[head_size] = 1; }, true},
        {"data size 0", [](unsigned char* h, int) { h[head_size + 1] = 0; }, true},
        {"sector 0", [](unsigned char* h, int) { h[head_r] = 0; }, true},
        {"sector 17", [](unsigned char* h, int) { h[head_r] = 17; }, true},
        {"sector 255", [](unsigned char* h, int) { h[head_r] = 255; }, true},
        {"sector twice", [](unsigned char* h, int record) { h[head_r] = h[head_r + (record ? -1 : 1) * sector_record_bytes]; }, true},
        {"cylinder", [](unsigned char* h, int) { h[head_c] = 0x55; }, false},
        {"head", [](unsigned char* h, int) { h[head_h] = 1; }, false},
        {"sector count", [](unsigned char* h, int) { h[head_count] = 0; }, false},
        {"density, deleted, status", [](unsigned char* h, int) { h[head_density] = 0x40, h[head_deleted] = 0x10, h[head_status] = 0xA0; }, false},
    };
    const bytes base = rearranged(forged(), [](int) { return interleaved; });
    for (const auto& fault : faults)
        for (const int t : {0, 1, 2, 3, 40, 79})
            for (const int record : {0, 1, 15}) {
                SCOPED_TRACE(std::string(fault.what) + " on track " + std::to_string(t) + " record " + std::to_string(record));
                bytes image = base;
                const long head = track_offset(t * 2) + long{record} * sector_record_bytes;
                fault.apply(&image[head], record);
                const auto im = opened(image);
                const bool data_track = t >= system_tracks;
                ASSERT_EQ(im == nullptr, fault.refused && data_track);
                if (!im || data_track || !fault.refused) continue;
                // A system track with a bad record is read by place: record i is sector i + 1.
                for (int s = 1; s <= sectors_per_track; ++s)
                    EXPECT_EQ(sector(*im, {t, 0, s}) - im->bytes.data(), sector_data(track_offset(t * 2), s)) << s;
            }
}

// A system track that the table leaves out holds no sectors; the rest of the disk reads as before.
TEST(Reader, SystemTrackOutsideTheImageHasNoSectors)
{
    bytes image = forged();
    std::fill_n(image.begin() + track_table_offset + 4 * 2, 4, 0);  // track 1
    const auto im = opened(image);
    ASSERT_TRUE(im);
    EXPECT_EQ(sector(*im, {1, 0, 1}), nullptr);
    EXPECT_NE(sector(*im, {0, 0, 16}), nullptr);
    EXPECT_EQ(file_data(*im, read_directory(*im).files.at(0)), width_data);
}

// An image opened over bytes of the caller's holds those bytes: its sectors and files are read
// from them, not from whatever its own buffer held before.
TEST(Reader, OpensTheBytesItIsGiven)
{
    const bytes given = forged();
    auto im = std::make_unique<image>();
    ASSERT_TRUE(open_under(given.data(), given.size(), default_format(), im.get()));
    ASSERT_EQ(im->size, given.size());
    EXPECT_TRUE(test::same(bytes(im->bytes.begin(), im->bytes.begin() + static_cast<long>(im->size)), given));
    const catalog c = read_directory(*im);
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(file_data(*im, c.files.front()), width_data);
}

// The disk of sectors carries each sector's ID, marks and status as its header gives them; a
// sector written is sound, in the disk of sectors and in its header alike.
TEST(Reader, SectorsCarryTheirMarksAndStatus)
{
    const struct { unsigned char deleted, status, flags; } rows[] = {
        {0, 0x00, 0},
        {0x10, 0x00, sector_deleted},
        {0, 0xA0, sector_id_error},
        {0, 0xB0, sector_data_error},
        {0, 0xF0, sector_no_data},
        {0x10, 0x10, sector_deleted | sector_other_status},
    };
    const std::int64_t n = disk_order({2, 0, 5});  // a directory sector
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.status});
        bytes image = forged();
        const long head = sector_data(track_offset(4), 5) - sector_header_bytes;
        image[head + head_deleted] = row.deleted;
        image[head + head_status] = row.status;
        const auto im = opened(image);
        ASSERT_TRUE(im);
        const disk_sector* s = sector_of(*im, n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->flags, row.flags);
        EXPECT_EQ(s->id.cylinder, 2);
        EXPECT_EQ(s->id.record, 5);
        EXPECT_EQ(s->id.size_code, 1);
        EXPECT_EQ(s->at, static_cast<std::uint32_t>(head + sector_header_bytes));
        EXPECT_EQ(sector_marked_bad(*im, n), row.flags != 0);
        mark_written(*im, n);
        EXPECT_EQ(sector_of(*im, n)->flags, sector_written);
        EXPECT_FALSE(sector_marked_bad(*im, n));
        EXPECT_EQ(im->bytes[head + head_deleted], 0);
        EXPECT_EQ(im->bytes[head + head_status], 0);
    }
}

// However much of a whole image the buffer holds, an image shorter than 348,848 bytes is refused;
// a longer one is its first 348,848 bytes.
TEST(Reader, RefusesEveryTruncatedLength)
{
    auto im = std::make_unique<image>();
    std::copy(forged().begin(), forged().end(), im->bytes.begin());
    std::size_t taken = 0, first_taken = 0;
    for (std::size_t size = 0; size < static_cast<std::size_t>(image_bytes); ++size)
        if (open_image(*im, size) && taken++ == 0) first_taken = size;
    EXPECT_EQ(taken, 0u) << "first taken at " << first_taken;
    EXPECT_TRUE(open_image(*im, image_bytes));
    EXPECT_TRUE(open_image(*im, image_bytes + 1000));
}

// Storing into an image whose tracks keep their sectors in another order writes each sector that
// storing into the same disk in plain order writes, under its own number, and nothing else: the
// headers stay where they were.
TEST(Reader, StoringIntoRearrangedTracksWritesTheSameSectors)
{
    const long sizes[] = {1, 2048, 20000, 40000};
    auto stored = [&](const bytes& image) {
        auto s = std::make_unique<stow::state>();
        std::copy(image.begin(), image.end(), s->image.bytes.begin());
        EXPECT_TRUE(stow::open_image(*s, image.size()));
        for (int i = 0; i < 4; ++i) {
            const bytes data = test::pattern(sizes[i], 10 + i);
            const std::string name = "FILE" + std::to_string(i) + ".DAT";
            EXPECT_EQ(stow::store(*s, stow::name_of(name), data.data(), sizes[i]), stow::outcome::ok) << name;
        }
        return bytes(s->image.bytes.begin(), s->image.bytes.end());
    };
    const bytes plain = stored(forged());
    const struct { const char* what; std::function<order(int)> order_of; } rows[] = {
        {"interleaved", [](int) { return interleaved; }},
        {"reversed", [](int) { return reversed; }},
        {"rotated by track", rotated},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bytes result = stored(rearranged(forged(), row.order_of));
        EXPECT_TRUE(test::same(raw_by_number(result), test::raw(plain)));
        EXPECT_TRUE(test::same(result, rearranged(plain, row.order_of)));
    }
}

// The same through imgstow itself, read back by cpmtools from the sectors taken by number; and a
// bad record on a data track is a bad image that writes nothing.
TEST(Reader, ImgstowOnAnInterleavedImageAgreesWithCpmtools)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", rearranged(forged(), [](int) { return interleaved; }));
    const bytes notes = test::pattern(40000, 21), hello = test::pattern(300, 22);
    test::write_file(dir / "notes.doc", notes);
    test::write_file(dir / "hello.txt", hello);
    const test::run_result r = test::run(dir.path(), test::imgstow() + " in.d88 notes.doc hello.txt out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    test::expect_cpmtools_agree(test::d88_from_raw(raw_by_number(test::read_file(dir / "out.d88"))),
                                {{"width.com", width_data},
                                 {"notes.doc", test::padded_to_records(notes)},
                                 {"hello.txt", test::padded_to_records(hello)}});

    bytes bad = test::read_file(dir / "in.d88");
    bad[track_offset(2 * 5) + 3 * sector_record_bytes + head_r] = 17;
    test::write_file(dir / "bad.d88", bad);
    const test::run_result refused = test::run(dir.path(), test::imgstow() + " bad.d88 hello.txt new.d88");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "bad image bad.d88\n");
    EXPECT_FALSE(test::exists(dir / "new.d88"));
}

// Each container of the table frames a new disk that reads back as the raw disk it was given:
// D88 through its own index (and every image is D88's), the raw disk as those bytes themselves.
TEST(Containers, EveryRowFramesADiskThatReadsBack)
{
    const format& f = default_format();
    const bytes raw_disk = test::pattern(static_cast<std::size_t>(f.shape.raw_bytes()), 3);
    for (const container& c : containers) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> framed;
        if (c.decode) {
            // A container decoded into a store: a new D88 disk in it reads back as that disk.
            if (!c.encode) continue;
            std::vector<unsigned char> d88;
            d88_container.frame(f.shape, raw_disk.data(), d88, {});
            losses lost;
            ASSERT_TRUE(encode_disk(d88.data(), d88.size(), nullptr, {}, c, std::nullopt, framed, lost));
            EXPECT_TRUE(lost.empty());
            auto im = std::make_unique<image>();
            im->bytes.assign(framed.begin(), framed.end());
            im->size = framed.size();
            std::string why;
            ASSERT_TRUE(decode_input(*im, why)) << why;
            EXPECT_EQ(im->source, &c);
            ASSERT_TRUE(open_image(*im, im->size, f));
            EXPECT_TRUE(test::same(raw_out(*im), raw_disk));
            continue;
        }
        ASSERT_NE(c.frame, nullptr);
        c.frame(f.shape, raw_disk.data(), framed, {});
        if (!c.place) {
            EXPECT_TRUE(test::same(bytes(framed.begin(), framed.end()), raw_disk));
            continue;
        }
        auto im = std::make_unique<image>();
        ASSERT_TRUE(open_under(framed.data(), framed.size(), f, im.get()));
        EXPECT_EQ(im->kind, &container_of(framed.data(), framed.size()));
        EXPECT_TRUE(test::same(raw_out(*im), raw_disk));
        ASSERT_EQ(im->sectors.tracks.size(), 80u);
        EXPECT_EQ(im->sectors.sectors.size(), 1280u);
    }
    EXPECT_EQ(&container_of(forged().data(), forged().size()), &d88_container);
    EXPECT_EQ(raw_container.place, nullptr);
}
