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
    std::vector<unsigned char> image;
    write_frame(shape, raw.data(), image);
    return bytes(image.begin(), image.end());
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
opened open(const bytes& file, const format* f = nullptr, open_for use = open_for::reading)
{
    opened o;
    o.im->bytes.assign(file.begin(), file.end());
    if (o.im->bytes.size() < static_cast<std::size_t>(image_bytes)) o.im->bytes.resize(image_bytes, 0);
    o.result = open_disk(*o.im, file.size(), f, use);
    return o;
}

// The image of `cylinders` cylinders of the format's shape: the format's disk (raw_disk, with
// `entries`), and in the cylinders past the format's, bytes of their own.
bytes wider_disk(const format& f, int cylinders, const std::vector<bytes>& entries = {})
{
    disk_shape wider = f.shape;
    wider.cylinders = cylinders;
    bytes raw = test::pattern(static_cast<std::size_t>(wider.raw_bytes()), 5);
    const bytes disk_raw = raw_disk(f, entries);
    std::copy(disk_raw.begin(), disk_raw.end(), raw.begin());
    return framed(wider, raw);
}

// A shape of `cylinders` x `heads` tracks of `sectors` sectors of `bytes` bytes.
disk_shape shape_of(int cylinders, int heads, int sectors, int bytes, recording density = recording::mfm)
{
    disk_shape s;
    s.cylinders = cylinders;
    s.heads = heads;
    s.track = s.first = {sectors, bytes, density};
    return s;
}

bytes patterned(const disk_shape& shape) { return framed(shape, test::pattern(static_cast<std::size_t>(shape.raw_bytes()), 7)); }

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
        {"a blank x1 or fm7 disk", framed(x1.shape, blank_raw), open_result::several_formats, ""},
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

// Tracks past the format (a 42-cylinder image of a 40-cylinder disk) do not keep the disk from
// its shape, are kept as they are, and only file-area sector data changes when a file is stored.
TEST(Detect, TracksPastTheFormatAreKept)
{
    const format& x1 = builtin("x1");
    disk_shape wider = x1.shape;
    wider.cylinders = 42;
    bytes raw = test::pattern(static_cast<std::size_t>(wider.raw_bytes()), 5);
    const bytes disk_raw = raw_disk(x1);
    std::copy(disk_raw.begin(), disk_raw.end(), raw.begin());
    const bytes image = framed(wider, raw);
    // Read as an x1 disk, the one whose directory is sound; a writer takes neither x1 nor fm7.
    const opened found = open(image);
    ASSERT_EQ(found.result, open_result::ok);
    EXPECT_EQ(found.im->fmt.name, "x1");
    auto s = std::make_unique<stow::state>();
    s->image.bytes.assign(image.begin(), image.end());
    EXPECT_EQ(stow::open_image(*s, image.size(), nullptr), open_result::several_formats);
    s = std::make_unique<stow::state>();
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

// Which format a disk of another machine is taken for, read and written: a shape is the format's
// only when its first file-area track holds exactly the shape's sectors in its recording, and a
// few cylinders past it do not count; a format other than the default disk is found only where
// the image opens under it with a sound directory; a writer never chooses among several; a
// sound D88 image of other tracks is of no format that can be told, a damaged default disk
// still a bad image.
TEST(Detect, DisksOfOtherMachines)
{
    const format& ibm = builtin("ibm-3740");
    const format& x1 = builtin("x1");
    const format& qx10 = builtin("qx10");
    const format& fm7 = builtin("fm7");

    // One header of the first file-area track giving another sector count.
    bytes miscounted = framed(ibm.shape, raw_disk(ibm));
    {
        const std::uint32_t track = get4(miscounted.data() + track_table_offset + 4 * 4);  // cylinder 2
        miscounted[track + 5 * (sector_header_bytes + 128) + head_count] = 25;
    }
    // An extra cylinder on both sides of a one-sided disk: a copy of its last track.
    bytes two_sided_extra = wider_disk(ibm, 78);
    std::copy_n(two_sided_extra.begin() + track_table_offset + 4 * 154, 4, two_sided_extra.begin() + track_table_offset + 4 * 155);
    // A default disk whose unused track-table entries of side 1 hold junk: for a frame as its
    // header says, the table would end at 80 entries, and the disk would have the X1's shape.
    bytes junk_entry = test::fresh_image();
    junk_entry[track_table_offset + 4] = static_cast<unsigned char>(track_table_offset + 4 * 80);
    junk_entry[track_table_offset + 5] = static_cast<unsigned char>((track_table_offset + 4 * 80) >> 8);
    std::copy_n(junk_entry.begin() + track_table_offset + 8, 4, junk_entry.begin() + track_table_offset + 12);
    // An FM-7 disk with a file, and an entry among 64-127 with a record count above 128: as an X1
    // disk (its first 64 entries) it is sound.
    bytes fm7_entries(entry_bytes, 0);
    std::vector<bytes> fm7_files(65, bytes(entry_bytes, free_entry));
    fm7_files[0] = file_entry(0, "A       TXT", 2);
    fm7_files[64] = file_entry(0, "B       TXT", 3);
    fm7_files[64][entry_rc] = 200;
    const bytes damaged_fm7 = framed(fm7.shape, raw_disk(fm7, fm7_files));
    const bytes x1_file = framed(x1.shape, raw_disk(x1, {file_entry(0, "A       TXT", 1)}));

    const struct {
        const char* what;
        bytes image;
        open_result read, written;
        const char* format;  // when read
    } rows[] = {
        {"Intel MDS: 77 x 52 x 128, MFM", patterned(shape_of(77, 1, 52, 128)), open_result::unknown_format,
         open_result::unknown_format, ""},
        {"the 8-inch shape in MFM", framed(shape_of(77, 1, 26, 128), raw_disk(ibm)), open_result::unknown_format,
         open_result::unknown_format, ""},
        {"a header giving 25 sectors of 26", miscounted, open_result::unknown_format, open_result::unknown_format, ""},
        {"the 8-inch disk", framed(ibm.shape, raw_disk(ibm)), open_result::ok, open_result::ok, "ibm-3740"},
        {"one cylinder past the 8-inch disk's", wider_disk(ibm, 78), open_result::ok, open_result::ok, "ibm-3740"},
        {"four cylinders past it", wider_disk(ibm, 81), open_result::ok, open_result::ok, "ibm-3740"},
        {"five cylinders past it", wider_disk(ibm, 82), open_result::unknown_format, open_result::unknown_format, ""},
        {"an extra cylinder on two sides", two_sided_extra, open_result::ok, open_result::ok, "ibm-3740"},
        {"two cylinders past the X1's", wider_disk(x1, 42, {file_entry(0, "A       TXT", 1)}), open_result::ok,
         open_result::several_formats, "x1"},
        {"Kaypro II: 40 x 10 x 512, one side", patterned(shape_of(40, 1, 10, 512)), open_result::unknown_format,
         open_result::unknown_format, ""},
        {"1.44 MB: 80 x 2 x 18 x 512", patterned(shape_of(80, 2, 18, 512)), open_result::unknown_format,
         open_result::unknown_format, ""},
        {"Kaypro 4: the QX-10's shape, no directory", patterned(qx10.shape), open_result::unknown_format,
         open_result::unknown_format, ""},
        {"the 8-inch shape, no directory", patterned(ibm.shape), open_result::unknown_format, open_result::unknown_format, ""},
        {"a QX-10 disk", framed(qx10.shape, raw_disk(qx10)), open_result::ok, open_result::ok, "qx10"},
        {"a default disk, junk in unused track-table entries", junk_entry, open_result::ok, open_result::ok, "d88cpm"},
        {"an X1 disk with a file in block 1", x1_file, open_result::ok, open_result::several_formats, "x1"},
        {"an FM-7 disk with a damaged entry among 64-127", damaged_fm7, open_result::ok, open_result::several_formats, "x1"},
        {"the default disk", test::fresh_image(), open_result::ok, open_result::ok, "d88cpm"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const opened read = open(row.image);
        EXPECT_EQ(read.result, row.read);
        if (read.result == open_result::ok) {
            EXPECT_EQ(read.im->fmt.name, row.format);
        }
        const opened written = open(row.image, nullptr, open_for::writing);
        EXPECT_EQ(written.result, row.written);
        if (written.result == open_result::ok) {
            EXPECT_EQ(written.im->fmt.name, row.format);
        }
    }

    // A checker takes the one format an image opens under, problems and all.
    const bytes kaypro4 = patterned(qx10.shape);
    auto scratch = std::make_unique<image>();
    scratch->bytes.assign(kaypro4.begin(), kaypro4.end());
    const format* checked = detect_format(*scratch, kaypro4.size(), open_for::checking);
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->name, "qx10");
}

// A directory is judged by what places data: an entry that holds no block may have a name no
// file has, and a label its stamps as mkfs.cpm leaves them (0xE5), and the disk is still found
// to be of its format, read and written; a checker still reports them. Blocks, records and
// extents that do not fit, or a bad name on an entry that holds a block, still hide the format.
TEST(Detect, JudgesADirectoryByWhatPlacesData)
{
    const std::vector<format> local = {defined("diskdef os1\n seclen 1024\n tracks 40\n sectrk 5\n blocksize 1024\n"
                                               " maxdir 64\n boottrk 3\n os 3\n d88:cylinders 40\n d88:heads 1\n"
                                               " d88:sectors 5\nend\n",
                                               "os1")};
    const format& f = local.front();
    const candidates among = detection_candidates(local);
    auto blank = [](const char* ext, int records, int block) {
        bytes e = file_entry(0, std::string("        ") + ext, block);
        e[entry_rc] = static_cast<unsigned char>(records);
        return e;
    };
    bytes control = blank("HEX", 0, 0);
    control[entry_name] = 0x01;
    bytes label = file_entry(label_entry, "UNLABELED  ", 0);
    label[entry_ex] = 0x01;
    std::fill(label.begin() + label_stamps, label.end(), free_entry);
    const bytes a = file_entry(0, "A       TXT", 2);
    const struct {
        const char* what;
        std::vector<bytes> entries;
        bool found;
        std::size_t problems;  // that a checker reports
    } rows[] = {
        {"two blank names of no blocks", {a, blank("HEX", 0, 0), blank("PRN", 0, 0)}, true, 2},
        {"a control byte in a name of no blocks", {a, control}, true, 1},
        {"a label's stamps of 0xE5", {label, a}, true, 4},
        {"a blank name over a file's block", {a, blank("HEX", 1, 2)}, false, 2},
        {"a blank name of a block of its own", {a, blank("HEX", 1, 3)}, false, 1},
        {"a blank name of no blocks and five records", {a, blank("HEX", 5, 0)}, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bytes file = framed(f.shape, raw_disk(f, row.entries));
        for (const open_for use : {open_for::reading, open_for::writing}) {
            auto im = std::make_unique<image>();
            im->bytes.assign(file.begin(), file.end());
            const open_result r = open_disk(*im, file.size(), nullptr, use, among);
            EXPECT_EQ(r, row.found ? open_result::ok : open_result::unknown_format);
            if (r == open_result::ok) {
                EXPECT_EQ(im->fmt.name, "os1");
            }
        }
        auto named = std::make_unique<image>();
        named->bytes.assign(file.begin(), file.end());
        ASSERT_TRUE(open_image(*named, file.size(), f));
        EXPECT_EQ(directory_sound(*named), row.found);
        EXPECT_EQ(check_directory(*named).size(), row.problems);
    }
}

// Where several formats fit and none is taken, they are given in the order tried: the readers'
// sound ones, the writers' that the image opens under.
TEST(Detect, SaysWhichFormatsFit)
{
    const format& x1 = builtin("x1");
    bytes blank_raw = raw_disk(x1);
    std::fill(blank_raw.begin() + x1.sector_offset(x1.system_sectors), blank_raw.end(), free_entry);
    const bytes blank = framed(x1.shape, blank_raw);
    const bytes x1_file = framed(x1.shape, raw_disk(x1, {file_entry(0, "A       TXT", 1)}));
    const struct {
        const char* what;
        const bytes& file;
        open_for use;
        open_result result;
        std::vector<std::string> fitting;
    } rows[] = {
        {"a blank x1 disk, read", blank, open_for::reading, open_result::several_formats, {"x1", "fm7"}},
        {"a blank x1 disk, checked", blank, open_for::checking, open_result::several_formats, {"x1", "fm7"}},
        {"a blank x1 disk, written", blank, open_for::writing, open_result::several_formats, {"x1", "fm7"}},
        {"an x1 disk with a file in block 1, read", x1_file, open_for::reading, open_result::ok, {}},
        {"an x1 disk with a file in block 1, written", x1_file, open_for::writing, open_result::several_formats, {"x1", "fm7"}},
        {"the default disk, written", test::fresh_image(), open_for::writing, open_result::ok, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto im = std::make_unique<image>();
        im->bytes.assign(row.file.begin(), row.file.end());
        candidates fitting = {&builtin("qx10")};  // what was there is replaced
        EXPECT_EQ(open_disk(*im, row.file.size(), nullptr, row.use, builtin_candidates(), &fitting), row.result);
        std::vector<std::string> names;
        for (const format* c : fitting) names.push_back(c->name);
        EXPECT_EQ(names, row.fitting);
    }
}

// A file that does not even start as a D88 image is not one: a raw disk, a text, nothing; one
// that does and does not open is a bad image.
TEST(Detect, NoD88HeaderIsNotAnImage)
{
    const bytes& fresh = test::fresh_image();
    bytes cut = fresh;
    cut.resize(header_bytes);
    bytes zero_size = fresh;
    std::fill_n(zero_size.begin() + header_size, 4, 0);
    zero_size.pop_back();
    const struct {
        const char* what;
        bytes file;
        bool header;
    } rows[] = {
        {"a raw default disk", test::raw(fresh), false},
        {"a raw disk of zero bytes", bytes(327680, 0), false},
        {"text", bytes(1000, 'a'), false},
        {"nothing", {}, false},
        {"a header shorter than its size", bytes(header_size + 3, 0x10), false},
        {"the header alone", cut, true},
        {"one byte short, size zero", zero_size, false},
        {"one byte short", bytes(fresh.begin(), fresh.end() - 1), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(d88_header(row.file.data(), row.file.size()), row.header);
        const opened o = open(row.file);
        EXPECT_EQ(o.result, row.header ? open_result::bad_image : open_result::not_an_image);
        EXPECT_EQ(open(row.file, &builtin("x1")).result, row.header ? open_result::bad_image : open_result::not_an_image);
    }
}

// What a writer may replace: any D88 image as its header says, of any format or none; not a
// file whose header, table or records say otherwise.
TEST(Detect, AnyD88ImageIsAnImage)
{
    const bytes kaypro2 = patterned(shape_of(40, 1, 10, 512));
    bytes cut = kaypro2;
    cut.pop_back();
    bytes past_end = kaypro2;
    past_end[track_table_offset + 4 * 6 + 3] = 0x7F;
    bytes overlapping = kaypro2;
    std::copy_n(overlapping.begin() + track_table_offset, 4, overlapping.begin() + track_table_offset + 4 * 2);
    bytes record_past = kaypro2;
    const std::uint32_t last = get4(record_past.data() + track_table_offset + 4 * 78);
    record_past[last + 9 * (sector_header_bytes + 512) + head_size + 1] = 4;
    bytes no_tracks(header_bytes, 0);
    no_tracks[header_size] = static_cast<unsigned char>(header_bytes & 0xFF);
    no_tracks[header_size + 1] = static_cast<unsigned char>(header_bytes >> 8);
    const struct {
        const char* what;
        bytes file;
        bool image;
    } rows[] = {
        {"a Kaypro II disk", kaypro2, true},
        {"the default disk", test::fresh_image(), true},
        {"an 8-inch disk", framed(builtin("ibm-3740").shape, raw_disk(builtin("ibm-3740"))), true},
        {"one byte short of its size field", cut, false},
        {"a track past the end", past_end, false},
        {"two tracks over each other", overlapping, false},
        {"a record past the end", record_past, false},
        {"no tracks", no_tracks, false},
        {"text", bytes(1000, 'a'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(is_d88_image(row.file.data(), row.file.size()), row.image);
        EXPECT_EQ(is_image(row.file.data(), row.file.size()), row.image);
    }
}
