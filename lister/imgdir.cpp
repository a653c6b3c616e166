// imgdir: lists the CP/M files on a D88 image, with their sizes and attributes, and a summary of
// the whole disk. It only reads the image.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "directory.h"
#include "files.h"
#include "options.h"
#include "reader.h"

namespace {

disk::image image;

// The attribute words after a file's size, in the order they are printed.
std::string attributes(const disk::file& f)
{
    std::string text;
    if (f.read_only) text += " R/O";
    if (f.system) text += " SYS";
    if (f.archived) text += " ARC";
    if (f.damage) text += " DAMAGED";
    if (disk::has_bad_sector(image, f)) text += " BAD-SECTOR";
    return text;
}

void print_file(const disk::file& f, int kib_per_block)
{
    const int kib = static_cast<int>(f.blocks.size()) * kib_per_block;
    std::printf("%2d:%-12s %8lld %4dK%s\n", f.user, disk::display_name(f.name).c_str(), f.bytes, kib,
                attributes(f).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgdir [-f format] [-d disk] image.d88 [name...]";
    if (const auto info = disk::info_option(argc, argv, "imgdir", usage,
                                            "Lists the CP/M files on a D88 image: all of them, or those matching the names.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    disk::options o;
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first < 1) {
        std::fprintf(stderr, "%s\n", usage);
        return 1;
    }
    if ((wanted = disk::disk_number(o['d'])) == 0) {
        std::fprintf(stderr, "%s\n", disk::bad_disk_message(o['d']).c_str());
        return 1;
    }
    const disk::format_choice fmt = disk::choose_format(o['f']);
    if (!fmt.problem.empty()) {
        std::fprintf(stderr, "%s\n", fmt.problem.c_str());
        return 1;
    }
    const char* path = argv[o.first];

    if (const disk::load_status s = disk::load_image(path, image, fmt.get(), wanted); s != disk::load_status::ok) {
        std::fprintf(stderr, "%s\n", disk::load_message(s, path, wanted).c_str());
        return 1;
    }
    const disk::catalog catalog = disk::read_directory(image);

    // Every pattern must match a file before anything is listed.
    const disk::selection chosen = disk::select_files(catalog, argv + o.first + 1, argc - o.first - 1);
    if (chosen.unmatched) {
        std::fprintf(stderr, "no file %s\n", chosen.unmatched);
        return 1;
    }
    const int kib_per_block = image.fmt.blocksize / 1024;
    disk::use_standard_output();
    for (const disk::file* f : chosen.files) print_file(*f, kib_per_block);
    std::printf("%zu file%s, %dK used, %dK free, %d of %d entries free\n", catalog.files.size(),
                catalog.files.size() == 1 ? "" : "s", catalog.used_blocks * kib_per_block,
                catalog.free_blocks * kib_per_block, catalog.free_entries, image.fmt.maxdir);
    return disk::standard_output_written() ? 0 : 1;
}
