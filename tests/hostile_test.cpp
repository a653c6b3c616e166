// Images made to cost time: a track whose headers claim 65,535 records, out of number order, and
// a track table whose every entry names that one track. Read by a definition without a shape,
// each track is what its headers say. Every program still answers at once; each run is held to a
// generous time limit by `timeout`, so that a program that would take minutes fails the test
// rather than hanging it.
#include <gtest/gtest.h>

#include <sstream>

#include "d88_frame.h"
#include "support.h"

using test::bytes;

namespace {

// A definition of cpmtools' own, without a shape: the image's tracks are read by their headers.
const std::string diskdefs = R"(diskdef flat
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 128
  boottrk 2
  os 2.2
end
)";

constexpr int records = 65535;

// A D88 file whose track table names one track at every entry: 65,535 records of no data,
// numbered 255, 254, ... 0 and round again, each header saying so many records; cylinder 0.
bytes hostile_image()
{
    using namespace test::d88;
    const long length = header_bytes + long{records} * sector_header;
    bytes image(static_cast<std::size_t>(length), 0);
    put4(image, 28, static_cast<std::uint32_t>(length));
    for (int i = 0; i < table_entries; ++i) put4(image, table_offset + 4 * i, header_bytes);
    for (long r = 0; r < records; ++r) {
        const long at = header_bytes + r * sector_header;
        image[at + 2] = static_cast<unsigned char>(255 - r % 256);
        image[at + 3] = 1;
        put2(image, at + 4, records);
    }
    return image;
}

// Runs a program under a time limit far past what it needs; status 124 when it ran out.
test::streams_result run_limited(const test::temp_dir& dir, const std::string& program, const std::string& args)
{
    return test::run_apart(dir.path(), "timeout 60 " + test::program(program) + " " + args);
}

}  // namespace

TEST(Hostile, EveryProgramAnswersAtOnceOnATableOfOneHugeTrack)
{
    test::temp_dir dir;
    test::write_file(dir / "diskdefs", bytes(diskdefs.begin(), diskdefs.end()));
    const bytes image = hostile_image();
    test::write_file(dir / "disk.d88", image);
    test::write_file(dir / "h.txt", test::pattern(100, 1));
    ASSERT_EQ(test::run(dir.path(), "mkdir out").status, 0);

    // The readers and writers refuse it: the tracks lie over each other and hold no disk.
    struct row {
        std::string program, args;
    } rows[] = {
        {"imgdir", "-f flat disk.d88"},
        {"imgfetch", "-f flat disk.d88 '*' out"},
        {"imgstow", "-f flat disk.d88 h.txt new.d88"},
        {"imgerase", "-f flat disk.d88 a.txt new.d88"},
        {"imgraw", "-f flat disk.d88 new.img"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program);
        const test::streams_result run = run_limited(dir, r.program, r.args);
        EXPECT_EQ(run.status, 1);
        // imgstow says it on standard output, the others on standard error.
        EXPECT_EQ(r.program == "imgstow" ? run.out : run.err, "bad image disk.d88\n");
    }
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"disk.d88", "diskdefs", "h.txt", "out"}));
    EXPECT_EQ(test::list_dir(dir / "out"), std::vector<std::string>{});

    // imgcheck reports it in a bounded number of lines: the track's first problems and a count
    // of the rest, the first few tracks each lies over and a count of the others; the total
    // counts every problem.
    const test::streams_result checked = run_limited(dir, "imgcheck", "-f flat disk.d88");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err, "");
    std::vector<std::string> lines;
    std::istringstream out(checked.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 1000u);
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // Each of the 164 tracks over every other: 13,366 pairs, four listed for each track.
    EXPECT_EQ(lines[0], "track 0 side 0: at offset 688, overlaps track 0 side 1");
    EXPECT_TRUE(has("track 0 side 0: at offset 688, overlaps track 2 side 0 and 159 more tracks"));
    EXPECT_TRUE(has("track 81 side 0: at offset 688, overlaps track 81 side 1"));
    // Only the first track's records are checked, the others lying over it. No record has the
    // size code of its size (none for 0 bytes), and those from the 257th on repeat a number.
    const long problems = records + (records - 256);
    EXPECT_TRUE(has("track 0 side 0: " + std::to_string(problems - 256) + " more problems in its sector headers"));
    EXPECT_EQ(lines.back(), "disk.d88: " + std::to_string(problems + 164 * 163 / 2) + " problems");
    EXPECT_TRUE(test::same(test::read_file(dir / "disk.d88"), image));
}
