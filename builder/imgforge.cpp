// imgforge: builds the bootable image "cpm.d88" from four files in the current folder: the boot
// loader, CP/M system and BIOS back to back on the system tracks, a directory holding WIDTH.COM,
// and width.com's data from block 2 on. The image appears only once it is complete.
#include <algorithm>
#include <cstdio>

#include "disk.h"
#include "files.h"
#include "options.h"

namespace {

using namespace disk;

enum class outcome { ok, cannot_open, cannot_read, system_full, disk_full };
struct result {
    outcome what;
    const char* name;
};

const char* const system_files[] = {"mybootsr.bin", "cpm.bin", "mybiossr.bin"};
const char* const program_file = "width.com";
const cpm_name program_name = {'W', 'I', 'D', 'T', 'H', ' ', ' ', ' ', 'C', 'O', 'M'};

constexpr sector_address system_end = {system_tracks, 0, 1};
constexpr sector_address disk_end = {tracks, 0, 1};

// Holds the input being copied; one byte more than the largest input tells one that is too big.
unsigned char piece[data_capacity + 1];
static_assert(data_capacity % record_bytes == 0);

// Writes the sectors from `at` up to `end` filled with `byte`.
void fill(sector_address& at, const sector_address& end, unsigned char byte, std::FILE* out)
{
    unsigned char data[sector_bytes];
    std::fill(std::begin(data), std::end(data), byte);
    for (; at < end; next(at)) {
        secthead(at, size_code, out);
        std::fwrite(data, 1, sector_bytes, out);
    }
}

// Reads the file at `path` into `piece`, allowing it `room` bytes.
result load(const char* path, long room, long& size, outcome too_big)
{
    const read_result r = read_file(path, piece, room + 1);
    size = static_cast<long>(r.size);
    if (r.status == read_status::cannot_open) return {outcome::cannot_open, path};
    if (r.status == read_status::cannot_read) return {outcome::cannot_read, path};
    if (size > room) return {too_big, path};
    return {outcome::ok, path};
}

// Copies a system image into the sectors from `at` on, which must end inside the system area.
result copy(const char* path, sector_address& at, std::FILE* out)
{
    const long room = long{disk_order(system_end) - disk_order(at)} * sector_bytes;
    long size = 0;
    const result r = load(path, room, size, outcome::system_full);
    if (r.what == outcome::ok) put_sectors(piece, size, at, out);
    return r;
}

// The directory, as the 16 sectors of blocks 0 and 1: the entries of WIDTH.COM, holding `size`
// bytes in blocks 2, 3, ... in order, and every other entry free.
void directory(long size, unsigned char (&dir)[directory_sectors * sector_bytes])
{
    std::fill(std::begin(dir), std::end(dir), free_entry);
    const file_shape shape = shape_of(size);
    for (long k = 0; k < shape.entries; ++k) {
        int numbers[blocks_per_entry];
        for (int j = 0; j < blocks_per_entry; ++j) numbers[j] = static_cast<int>(first_file_block + k * blocks_per_entry + j);
        fill_entry(dir + k * entry_bytes, program_name, k, entry_records(shape, k), numbers);
    }
}

// Streams the whole image to `out` in disk order.
result build(std::FILE* out)
{
    header(out);
    sector_address at = {0, 0, 1};
    for (const char* path : system_files) {
        const result r = copy(path, at, out);
        if (r.what != outcome::ok) return r;
    }
    fill(at, system_end, fill_byte, out);

    long size = 0;
    const result r = load(program_file, data_capacity, size, outcome::disk_full);
    if (r.what != outcome::ok) return r;
    unsigned char dir[directory_sectors * sector_bytes];
    directory(size, dir);
    put_sectors(dir, sizeof dir, at, out);
    // The file's records, the last padded with zero bytes: an empty file has one record, all of
    // it zero, as its entry says. The capacity is whole records, so they fit in `piece`.
    const long stored = shape_of(size).records * record_bytes;
    std::fill(piece + size, piece + stored, 0);
    put_sectors(piece, stored, at, out);
    fill(at, disk_end, fill_byte, out);
    return r;
}

void report(const result& r)
{
    switch (r.what) {
    case outcome::ok: break;
    case outcome::cannot_open: std::printf("cannot open %s\n", r.name); break;
    case outcome::cannot_read: std::printf("cannot read %s\n", r.name); break;
    case outcome::system_full: std::printf("system area full\n"); break;
    case outcome::disk_full: std::printf("disk full\n"); break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto info = info_option(argc, argv, "imgforge", "usage: imgforge",
                                      "Builds the bootable CP/M image cpm.d88 from mybootsr.bin, cpm.bin, mybiossr.bin\n"
                                      "and width.com in the current folder.")) {
        return print_info(*info);
    }
    // Whatever is at the fixed name is replaced, except what the user may not write.
    output_file out;
    if (out.open_image("cpm.d88", existing_output::any) != open_status::ok) {
        std::printf("cannot open output file\n");
        return 1;
    }
    const result r = build(out.stream());
    if (r.what != outcome::ok) {
        report(r);
        return 1;
    }
    if (!out.commit()) {
        std::printf("cannot write output file\n");
        return 1;
    }
    return 0;
}
