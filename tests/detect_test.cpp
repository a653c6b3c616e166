// Images of every format in process: which built-in format an image is found to be, frames that
// older tools wrote, tracks past the format, and the labels and date stamps of CP/M 3 disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "detect.h"
#include "directory.h"
#include "format.h"
#include "reader.h"
#include "stow.h"
#include "support.h"
#include "writer.h"

using namespace disk;
using test::bytes;

namespace {

const format& builtin(const std::string& name)
{
    for (const format& f : builtin_formats())
        if (f.name == name) return f;
    throw std::runtime_error("no built-in format " + name);
}

format defined(const std::string& text, const std::string& name)
{
    format_result r = parse_format(text, name);
    if (r.status != format_status::ok) throw std::runtime_error("bad test format " + name + ": " + r.reason);
    return r.value;
}

// A raw disk of the format: bytes that differ from sector to sector, the directory free, and
// `entries` written over the directory's first entries.
bytes raw_disk(const format& f, const std::vector<bytes>& entries = {})
{
    bytes raw = test::pattern(static_cast<std::size_t>(f.shape.raw_bytes()), 3);
    const long dir_sectors = (long{f.maxdir} + f.entries_per_sector - 1) / f.entries_per_sector;
    for (long n = 0; n < dir_sectors; ++n) std::fill_n(raw.begin() + f.sector_offset(f.system_sectors + n), f.seclen, free_entry);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const long n = f.system_sectors + static_cast<long>(i) / f.entries_per_sector;
        std::copy(entries[i].begin(), entries[i].end(),
                  raw.begin() + f.sector_offset(n) + static_cast<long>(i) % f.entries_per_sector * entry_bytes);
    }
    return raw;
}

bytes framed(const disk_shape& shape, const bytes& raw)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    write_frame(shape, raw.data(), out);
    std::fclose(out);
    bytes image(text, text + length);
    std::free(text);
    return image;
}

// A directory entry of user `user`: one record in block `block`.
bytes file_entry(int user, const std::string& eleven, int block)
{
    bytes e(entry_bytes, 0);
    e[entry_user] = static_cast<unsigned char>(user);
    std::copy(eleven.begin(), eleven.end(), e.begin() + entry_name);
    e[entry_rc] = 1;
    e[entry_blocks] = static_cast<unsigned char>(block);
    return e;
}

struct opened {
    std::unique_ptr<image> im = std::make_unique<image>();
    open_result result;
};
opened open(const bytes& file, const format* f = nullptr)
{
    opened o;
    o.im->bytes.assign(file.begin(), file.end());
    if (o.im->bytes.size() < static_cast<std::size_t>(image_bytes)) o.im->bytes.resize(image_bytes, 0);
    o.result = open_disk(*o.im, file.size(), f);
    return o;
}

}  // namespace

TEST(Detect, FindsTheBuiltinFormatByShapeAndDirectory)
{
    const format& x1 = builtin("x1");
    // An x1 file in block 1, which the fm7 reads as its directory's second block.
    const bytes x1_file = framed(x1.shape, raw_disk(x1, {file_entry(0, "A       TXT", 1)}));
    // The last cylinder missing: no built-in has that shape, and as the default disk it lacks a track.
    bytes odd_shape = test::fresh_image();
    std::fill_n(odd_shape.begin() + track_table_offset + 4 * 158, 4, 0);
    // A disk that mkfs.cpm made on a blank raw file: its file area free throughout, a directory of
    // 64 entries as well as one of 128.
    bytes blank_raw = raw_disk(x1);
    std::fill(blank_raw.begin() + x1.sector_offset(x1.system_sectors), blank_raw.end(), free_entry);
    const struct {
        const char* what;
        bytes image;
        open_result result;
        const char* format;
    } rows[] = {
        {"the default disk", test::fresh_image(), open_result::ok, "d88cpm"},
        {"an x1 disk with a file in block 1", x1_file, open_result::ok, "x1"},
        {"a blank x1 or fm7 disk", framed(x1.shape, blank_raw), open_result::unknown_format, ""},
        {"an x1 disk with its blocks filled", framed(x1.shape, raw_disk(x1)), open_result::ok, "x1"},
        {"a blank qx10 disk", framed(builtin("qx10").shape, raw_disk(builtin("qx10"))), open_result::ok, "qx10"},
        {"a blank 8-inch disk", framed(builtin("ibm-3740").shape, raw_disk(builtin("ibm-3740"))), open_result::ok, "ibm-3740"},
        {"a default disk with its last track missing", odd_shape, open_result::bad_image, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const opened o = open(row.image);
        EXPECT_EQ(o.result, row.result);
        if (o.result == open_result::ok) {
            EXPECT_EQ(o.im->fmt.name, row.format);
        }
    }
    // Named, a blank disk of a shared shape opens as either.
    const bytes blank = framed(x1.shape, blank_raw);
    EXPECT_EQ(open(blank, &builtin("fm7")).result, open_result::ok);
    EXPECT_EQ(open(blank, &x1).result, open_result::ok);
}

// What older tools wrote: a track table of 160 entries (the first track at 672), an entry that
// holds the disk's size for a track it does not have, sector counts high byte first.
TEST(Detect, ReadsFramesOlderToolsWrote)
{
    const format& x1 = builtin("x1");
    const bytes plain = framed(x1.shape, raw_disk(x1, {file_entry(0, "A       TXT", 1)}));
    const auto a_txt = [](const image& im) {
        const catalog c = read_directory(im);
        return c.files.size() == 1 ? file_data(im, c.files[0]) : std::vector<unsigned char>{};
    };
    const opened reference = open(plain);
    ASSERT_EQ(reference.result, open_result::ok);
    const std::vector<unsigned char> expected = a_txt(*reference.im);
    ASSERT_EQ(expected.size(), 128u);

    // 160 entries: the four that follow them are gone, every track 16 bytes earlier.
    bytes short_table(plain.begin(), plain.begin() + track_table_offset + 4 * 160);
    short_table.insert(short_table.end(), plain.begin() + header_bytes, plain.end());
    for (int i = 0; i < 160; ++i) {
        const long at = track_table_offset + 4L * i;
        const std::uint32_t entry = get4(short_table.data() + at);
        if (entry == 0) continue;
        for (int b = 0; b < 4; ++b) short_table[at + b] = static_cast<unsigned char>((entry - 16) >> (8 * b));
    }
    const std::uint32_t length = static_cast<std::uint32_t>(short_table.size());
    for (int b = 0; b < 4; ++b) short_table[header_size + b] = static_cast<unsigned char>(length >> (8 * b));

    // The entry of cylinder 41 holding the disk's size.
    bytes size_entry = plain;
    std::copy_n(plain.begin() + header_size, 4, size_entry.begin() + track_table_offset + 4 * 82);

    // Counts high byte first: read as the other readers do, also where the headers say what the
    // track holds (a definition without a shape).
    bytes big_endian = plain;
    for (std::size_t at = header_bytes; at + sector_header_bytes <= big_endian.size(); at += sector_header_bytes + 256) {
        big_endian[at + head_count] = 0;
        big_endian[at + head_count + 1] = 16;
    }
    const format shapeless = defined("diskdef x1raw\n seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n"
                                     " maxdir 64\n boottrk 4\nend\n", "x1raw");

    const struct {
        const char* what;
        bytes image;
        const format* f;
    } rows[] = {
        {"a table of 160 entries", short_table, nullptr},
        {"a table of 160 entries, named", short_table, &x1},
        {"an entry of the disk's size", size_entry, nullptr},
        {"counts high byte first", big_endian, nullptr},
        {"counts high byte first, no shape", big_endian, &shapeless},
        {"no shape", plain, &shapeless},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const opened o = open(row.image, row.f);
        ASSERT_EQ(o.result, open_result::ok);
        EXPECT_EQ(a_txt(*o.im), expected);
        EXPECT_EQ(check_directory(*o.im).size(), 0u);
        // Every track is found, the first one too.
        EXPECT_EQ(std::count_if(o.im->raw.begin(), o.im->raw.end(), [](const raw_piece& p) { return p.at == 0; }), 0);
    }
}

// Tracks past the format (a 42-cylinder image of a 40-cylinder disk) are kept as they are, and
// only file-area sector data changes when a file is stored.
TEST(Detect, TracksPastTheFormatAreKept)
{
    const format& x1 = builtin("x1");
    disk_shape wider = x1.shape;
    wider.cylinders = 42;
    bytes raw = test::pattern(static_cast<std::size_t>(wider.raw_bytes()), 5);
    const bytes disk_raw = raw_disk(x1);
    std::copy(disk_raw.begin(), disk_raw.end(), raw.begin());
    const bytes image = framed(wider, raw);
    // No built-in has this shape: as the default disk it lacks tracks.
    EXPECT_EQ(open(image).result, open_result::bad_image);
    auto s = std::make_unique<stow::state>();
    s->image.bytes.assign(image.begin(), image.end());
    ASSERT_EQ(stow::open_image(*s, image.size(), &x1), open_result::ok);
    const bytes data = test::pattern(5000, 9);
    ASSERT_EQ(stow::store(*s, stow::name_of("five.bin"), data.data(), static_cast<long>(data.size())), stow::outcome::ok);
    // Byte for byte the same outside the file area's sector data.
    std::vector<bool> file_area(image.size(), false);
    for (long n = x1.system_sectors; n < x1.file_area_end(); ++n) {
        const long at = logical_sector(s->image, n) - s->image.bytes.data();
        std::fill_n(file_area.begin() + at, x1.seclen, true);
    }
    long changed_outside = 0, changed_inside = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (s->image.bytes[i] != image[i]) ++(file_area[i] ? changed_inside : changed_outside);
    EXPECT_EQ(changed_outside, 0);
    EXPECT_GT(changed_inside, 5000);
}

// On os 3, p2dos and zsys disks a label (user byte 0x20) and date stamps (0x21) are neither files
// nor problems, and never taken as free; on an os 2.2 disk they are entries of no user.
TEST(Detect, LabelsAndDateStampsOfCpm3)
{
    const std::string body = "\n seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 64\n boottrk 4\n"
                             " d88:cylinders 40\n d88:heads 2\n d88:sectors 16\n";
    bytes label = file_entry(0x20, "DISKLABEL  ", 0);
    label[entry_blocks] = 0x55;  // label and stamp bytes are not block numbers
    bytes stamps(entry_bytes, 0x12);  // 12:12 on day 0x1212, every stamp
    stamps[entry_user] = 0x21;
    const std::vector<bytes> entries = {label, file_entry(0, "A       TXT", 1), file_entry(0, "B       TXT", 2), stamps};
    for (const char* os : {"3", "p2dos", "zsys", "2.2"}) {
        SCOPED_TRACE(os);
        const format f = defined("diskdef t" + body + " os " + os + "\nend\n", "t");
        const bytes image = framed(f.shape, raw_disk(f, entries));
        const opened o = open(image, &f);
        ASSERT_EQ(o.result, open_result::ok);
        const catalog c = read_directory(*o.im);
        EXPECT_EQ(c.files.size(), 2u);
        EXPECT_EQ(c.free_entries, 60);
        const std::vector<problem> problems = check_directory(*o.im);
        const bool stamped = std::string(os) != "2.2";
        EXPECT_EQ(problems.size(), stamped ? 0u : 2u);
        EXPECT_EQ(c.claimed[0x55], !stamped);
        if (!stamped) continue;
        // Stored files go to free entries only; the label and the stamps stay byte for byte.
        auto s = std::make_unique<stow::state>();
        s->image.bytes.assign(image.begin(), image.end());
        ASSERT_EQ(stow::open_image(*s, image.size(), &f), open_result::ok);
        for (int i = 0; i < 60; ++i) {
            std::string name = std::to_string(i);
            name.append(".f");
            ASSERT_EQ(stow::store(*s, stow::name_of(name), nullptr, 0), stow::outcome::ok) << i;
        }
        EXPECT_EQ(stow::store(*s, stow::name_of("one.more"), nullptr, 0), stow::outcome::directory_full);
        EXPECT_EQ(bytes(entry(s->image, 0), entry(s->image, 0) + entry_bytes), label);
        EXPECT_EQ(bytes(entry(s->image, 3), entry(s->image, 3) + entry_bytes), stamps);
    }
}
