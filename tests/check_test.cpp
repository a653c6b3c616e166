// The checks behind imgcheck, in process: a short file is checked as far as it goes, sector order
// is no problem, overlapping tracks are named in pairs, and sector headers are held to the
// numbers and head bytes of their disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "d88_frame.h"
#include "report.h"
#include "support.h"

namespace {

using namespace disk;
using test::bytes;

std::vector<problem> check(const bytes& file)
{
    static const auto im = std::make_unique<image>();
    std::copy_n(file.begin(), std::min<std::size_t>(file.size(), image_bytes), im->bytes.begin());
    return check_image(*im, file.size());
}

void put4(bytes& image, long at, std::uint32_t value)
{
    for (int b = 0; b < 4; ++b) image[at + b] = value >> (8 * b) & 0xFF;
}

long table_entry_at(int index) { return track_table_offset + 4L * index; }

// Where directory entry i lies in a fresh image; entry 0 holds WIDTH.COM.
long entry_at(int i) { return entry_position(track_offset(directory_track * 2), i); }

TEST(CheckImage, ShortFileIsCheckedAsFarAsItGoes)
{
    // A directory fault shows while track 2 is whole in the file, and nothing of the frame
    // shows but the length and the tracks that the file cuts off.
    bytes image = test::fresh_image();
    image[entry_at(0) + entry_rc] = 200;
    const long directory_end = track_offset(directory_track * 2) + track_bytes;
    std::vector<long> lengths;
    for (long n = 0; n <= header_bytes + 1; ++n) lengths.push_back(n);
    for (long n = header_bytes; n < image_bytes; n += 1009) lengths.push_back(n);
    for (long n : {directory_end - 1, directory_end, long{image_bytes} - 1}) lengths.push_back(n);

    for (long n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::vector<problem> found = check(bytes(image.begin(), image.begin() + n));
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].kind, problem_kind::file_short);
        EXPECT_EQ(found[0].value, n);
        int cut = 0, directory = 0;
        for (const problem& p : found) {
            if (p.kind == problem_kind::track_past_end) {
                ++cut;
                EXPECT_GT(track_offset(p.track * 2) + track_bytes, n) << "track " << p.track;
            } else if (p.kind == problem_kind::entry_record_count) {
                ++directory;
            } else if (p.kind != problem_kind::file_short) {
                ADD_FAILURE() << "problem of kind " << static_cast<int>(p.kind);
            }
        }
        int expected_cut = 0;
        for (int t = 0; t < tracks; ++t)
            expected_cut += table_entry_at(t * 2) + 4 <= n && track_offset(t * 2) + track_bytes > n;
        EXPECT_EQ(cut, expected_cut);
        EXPECT_EQ(directory, n >= directory_end ? 1 : 0);
    }
}

TEST(CheckImage, SectorsInAnyOrderAreClean)
{
    // Each track's records in the order 1, 9, 2, 10, ..., 8, 16, as images of real disks keep them.
    const bytes& plain = test::fresh_image();
    bytes image = plain;
    for (int t = 0; t < tracks; ++t)
        for (int i = 0; i < sectors_per_track; ++i) {
            const int r = i % 2 == 0 ? i / 2 + 1 : i / 2 + 9;
            const long from = track_offset(t * 2) + long{r - 1} * sector_record_bytes;
            std::copy_n(plain.begin() + from, sector_record_bytes, image.begin() + track_offset(t * 2) + long{i} * sector_record_bytes);
        }
    ASSERT_NE(image, plain);
    EXPECT_TRUE(check(image).empty());
}

TEST(CheckImage, NamesEveryPairOfOverlappingTracks)
{
    struct row {
        const char* name;
        std::vector<int> same_place;  // tracks given the table entry of the first of them
        std::vector<track_pair> pairs;
    } rows[] = {
        {"three data tracks", {10, 11, 12}, {{10, 11}, {10, 12}, {11, 12}}},
        {"a system track over a data track", {1, 2}, {{1, 2}}},
        {"the system tracks over each other", {0, 1}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes image = test::fresh_image();
        for (int t : r.same_place) put4(image, table_entry_at(t * 2), track_offset(r.same_place[0] * 2));
        std::vector<track_pair> pairs;
        for (const problem& p : check(image))
            if (p.kind == problem_kind::track_overlap) pairs.push_back({p.track, p.other});
        ASSERT_EQ(pairs.size(), r.pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].first, r.pairs[i].first);
            EXPECT_EQ(pairs[i].second, r.pairs[i].second);
        }
    }
}

// A Kaypro 4 disk: sectors 0-9 on side 0 and 10-19 on side 1, every header saying head 0. Under
// a definition that says so, a header is held to its side's numbers and head byte, and a whole
// side of another head byte is one problem; under cpmtools' kpiv, which says nothing of headers,
// each side's head byte is the one most of its headers carry.
TEST(CheckImage, HeadersAsTheirDiskNumbersThem)
{
    const std::string kpiv = "diskdef kpiv\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n  maxdir 64\n"
                             "  dirblks 2\n  skew 0\n  boottrk 1\n  os 2.2\n";
    const format_result kp4 = parse_format(kpiv + "  d88:cylinders 40\n  d88:heads 2\n  d88:sectors 10\n"
                                                  "  d88:numbers 0 10\n  d88:headbytes 0\nend\n", "kpiv");
    const format_result shapeless = parse_format(kpiv + "end\n", "kpiv");
    ASSERT_EQ(kp4.status, format_status::ok) << kp4.reason;
    ASSERT_EQ(shapeless.status, format_status::ok) << shapeless.reason;
    test::d88_shape shape = {40, 2, {10, 512, false}, {10, 512, false}, 0x00};
    shape.numbers = {0, 10};
    shape.head_bytes = {0, 0};
    const bytes kaypro = test::frame_raw(shape, bytes(409600, 0xE5), test::placement::in_order);
    // Record r of cylinder 3 side 1, sectors 10-19 in order.
    auto record = [](int r) { return header_bytes + 7L * 10 * 528 + r * 528L; };
    const struct {
        const char* what;
        void (*change)(bytes&, long (*)(int));
        std::vector<std::string> shaped, without_shape;
    } rows[] = {
        {"as the Kaypro writes it", [](bytes&, long (*)(int)) {}, {}, {}},
        {"a sector numbered past its side's", [](bytes& b, long (*at)(int)) { b[at(4) + head_r] = 25; },
         {"track 3 side 1 record 5 (offset 39760): sector number 25, not 10-19", "track 3 side 1: no sector 14"}, {}},
        {"one header of side 1 saying head 1", [](bytes& b, long (*at)(int)) { b[at(2) + head_h] = 1; },
         {"track 3 side 1 sector 12 (offset 38704): head 1, not 0"}, {"track 3 side 1 sector 12 (offset 38704): head 1, not 0"}},
        {"every header of side 1 saying head 1",
         [](bytes& b, long (*)(int)) {
             for (int k = 1; k < 80; k += 2)
                 for (int r = 0; r < 10; ++r) b[header_bytes + k * 5280L + r * 528 + head_h] = 1;
         },
         {"side 1: head 1 in every sector header, not 0"}, {}},
    };
    const auto im = std::make_unique<image>();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bytes changed = kaypro;
        row.change(changed, +record);
        for (const auto& [f, expected] : {std::pair{&kp4.value, &row.shaped}, {&shapeless.value, &row.without_shape}}) {
            SCOPED_TRACE(f->shape.known() ? "d88:numbers 0 10, d88:headbytes 0" : "no shape");
            im->bytes.assign(changed.begin(), changed.end());
            std::vector<std::string> lines;
            for (const problem& p : check_image(*im, changed.size(), *f)) lines.push_back(problem_line(p));
            EXPECT_EQ(lines, *expected);
        }
    }
}

}  // namespace
