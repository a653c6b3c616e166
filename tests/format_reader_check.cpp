#include "reader_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "directory.h"
#include "format.h"
#include "reader.h"
#include "store.h"
#include "writer.h"

namespace test {

namespace {

using namespace disk;

// A well-formed image of a built-in format: its raw view filled with bytes that differ from
// sector to sector, the directory free; framed as a new image is.
struct base {
    std::vector<unsigned char> raw, image;
};

// Built on first use and kept, so the reference stays valid for later calls. The index must be
// below both 8 and the number of built-in formats.
const base& base_image(std::size_t which)
{
    static std::array<std::unique_ptr<base>, 8> made;
    if (made[which]) return *made[which];
    const format& f = builtin_formats()[which];
    auto b = std::make_unique<base>();
    b->raw.resize(static_cast<std::size_t>(f.shape.raw_bytes()));
    // The i / 251 term keeps sectors apart: 256 * 7 is a multiple of 256, so without it every
    // 256-byte sector would be the same. With it byte 0 is 1 and byte 256 is 2.
    for (std::size_t i = 0; i < b->raw.size(); ++i) b->raw[i] = static_cast<unsigned char>(i * 7 + i / 251 + 1);
    // The fill after the first tracks is no track's: the raw view has fill bytes there.
    std::fill_n(b->raw.begin() + f.shape.fill_start(), f.shape.fill, fill_byte);
    // Rounded up, so a partly used last sector is cleared too: 9 entries at 8 to a sector take 2.
    const long dir_sectors = (long{f.maxdir} + f.entries_per_sector - 1) / f.entries_per_sector;
    for (long n = 0; n < dir_sectors; ++n)
        std::fill_n(b->raw.begin() + f.sector_offset(f.system_sectors + n), f.seclen, free_entry);
    std::vector<unsigned char> image;
    write_frame(f.shape, b->raw.data(), image);
    b->image.assign(image.begin(), image.end());
    made[which] = std::move(b);
    return *made[which];
}

// Every file-area sector the reader hands out is a whole record of seclen bytes inside the
// image, and no two share a byte.
std::string check_sectors(const image& im)
{
    const format& f = im.fmt;
    std::vector<unsigned char> cover(im.size, 0);
    for (long n = f.system_sectors; n < f.file_area_end(); ++n) {
        const unsigned char* p = logical_sector(im, n);
        const std::string where = "logical sector " + std::to_string(n);
        if (!p) return where + " missing";
        const long at = p - im.bytes.data();
        // The sector header just before the data is read next, so there must be room for it after
        // the image header.
        if (at < header_bytes + sector_header_bytes || at + f.seclen > static_cast<long>(im.size)) return where + " outside the image";
        const unsigned char* head = p - sector_header_bytes;
        if ((head[head_size] | head[head_size + 1] << 8) != f.seclen || head[head_n] != size_code_of(f.seclen))
            return where + " is not a record of the format's sector size";
        // Counting starts at the sector header, so overlapping headers are caught as well as
        // overlapping data.
        for (long i = at - sector_header_bytes; i < at + f.seclen; ++i)
            if (cover[i]++) return where + " shares bytes with another sector";
    }
    long total = 0;
    for (const raw_piece& piece : im.raw) {
        // A piece at 0 has no place in the image and stands for fill bytes; its length still
        // counts towards the total.
        if (piece.at && piece.at + static_cast<std::size_t>(piece.bytes) > im.size) return "a raw-view piece outside the image";
        total += piece.bytes;
    }
    return total == im.raw_bytes ? "" : "the raw view's length is miscounted";
}

// The directory as files: entries of files, free, kept and others add up; sound files read back
// what their blocks hold.
std::string check_catalog(const image& im)
{
    const format& f = im.fmt;
    const catalog c = read_directory(im);
    int free_entries = 0, others = 0, in_files = 0;
    for (int i = 0; i < f.maxdir; ++i) {
        const unsigned char* e = entry(im, i);
        if (e[entry_user] == free_entry) ++free_entries;
        else if (e[entry_user] >= users || kept_entry(f, e)) ++others;
    }
    if (free_entries != c.free_entries) return "free entries miscounted";
    for (int b = 0; b < f.dir_blocks; ++b)
        if (!c.claimed[b]) return "a directory block is not claimed";
    // Not an equality: a block may be counted as neither used nor free.
    if (c.used_blocks + c.free_blocks > f.blocks - f.dir_blocks) return "used and free blocks overlap";
    for (const file& file : c.files) {
        // Added before damaged files are skipped, because their entries still belong in the sum
        // compared with maxdir at the end.
        in_files += static_cast<int>(file.entries.size());
        if (file.damage) continue;
        for (int b : file.blocks)
            if (b < f.dir_blocks || b >= f.blocks) return label(file) + " sound with block " + std::to_string(b);
        const std::vector<unsigned char> data = file_data(im, file);
        if (static_cast<long long>(data.size()) != file.bytes) return label(file) + " reads back another length";
        std::size_t at = 0;
        for (int b : file.blocks)
            for (int i = 0; i < f.sectors_per_block && at < data.size(); ++i) {
                const unsigned char* from = logical_sector(im, f.block_sector(b) + i);
                // The last sector is compared only as far as the file goes: 300 bytes in 256-byte
                // sectors give 256, then 44.
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(f.seclen), data.size() - at);
                if (std::memcmp(data.data() + at, from, n) != 0) return label(file) + " reads back other data than its blocks hold";
                at += n;
            }
    }
    if (in_files + free_entries + others != f.maxdir) return "entries of files, free and others do not add up";
    return {};
}

}  // namespace

std::string check_format_reader_input(const unsigned char* data, std::size_t size)
{
    if (size < 2) return {};
    const std::size_t which = (data[0] >> 4 & 7) % builtin_formats().size();
    const bool detect = (data[0] & 0x80) != 0, raw = (data[1] & 1) != 0;
    const base& b = base_image(which);
    std::vector<unsigned char> file = raw ? std::vector<unsigned char>(data + 2, data + size) : b.image;
    bool patched = false;
    for (std::size_t at = 2; !raw && at + 4 <= size;) {
        const std::size_t offset = std::size_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2];
        const std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
        at += 4;
        for (std::size_t i = 0; i < n; ++i) file[(offset + i) % file.size()] = data[at + i];
        patched |= n > 0;
        at += n;
    }

    static image im;
    // An image in a container that decodes is read through its store, as the programs read it:
    // the store is then what is opened.
    if (decoding_container(file.data(), file.size())) {
        bool whole = false;
        if (std::string failure = read_container_input(im, file.data(), file.size(), whole); !failure.empty()) return failure;
        if (!whole) return {};
        file.assign(im.bytes.begin(), im.bytes.begin() + static_cast<long>(im.size));
    } else {
        im.bytes.assign(file.begin(), file.end());
        im.source = nullptr;
        im.kept = {};
    }
    if (im.bytes.size() < least_disk_bytes()) im.bytes.resize(least_disk_bytes(), 0);
    const format& named = builtin_formats()[which];
    const open_result r = open_disk(im, file.size(), detect ? nullptr : &named);
    // x1 and fm7 share a shape: a blank disk of either is clean under both.
    if (!raw && !patched && r != open_result::ok && !(detect && r == open_result::several_formats))
        return "a well-formed image was refused";
    if (r != open_result::ok) return {};
    if (!raw && !patched && im.fmt.name == named.name) {
        std::vector<unsigned char> view;
        for (const raw_piece& piece : im.raw) {
            if (piece.at == 0) view.insert(view.end(), static_cast<std::size_t>(piece.bytes), fill_byte);
            else view.insert(view.end(), im.bytes.data() + piece.at, im.bytes.data() + piece.at + piece.bytes);
        }
        if (view != b.raw) return "the raw view of a new image is not the raw disk framed";
    }
    if (std::string failure = check_sectors(im); !failure.empty()) return failure;
    if (detect) {
        // What was found is what opening under that format gives.
        static image again;
        again.bytes.assign(file.begin(), file.end());
        if (again.bytes.size() < least_disk_bytes()) again.bytes.resize(least_disk_bytes(), 0);
        if (!open_image(again, file.size(), im.fmt)) return "the format found does not open the image";
    }
    return check_catalog(im);
}

}  // namespace test
