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
constexpr int kib_per_block = disk::block_bytes / 1024;

// The attribute words after a file's size, in the order they are printed.
std::string attributes(const disk::file& f)
{
    std::string text;
    if (f.read_only) text += " R/O";
    if (f.system) text += " SYS";
    if (f.archived) text += " ARC";
    if (f.damage) text += " DAMAGED";
    return text;
}

void print_file(const disk::file& f)
{
    const int kib = static_cast<int>(f.blocks.size()) * kib_per_block;
    std::printf("%2d:%-12s %8lld %4dK%s\n", f.user, disk::display_name(f.name).c_str(), f.bytes, kib,
                attributes(f).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgdir image.d88 [name...]";
    if (const auto info = disk::info_option(argc, argv, "imgdir", usage,
                                            "Lists the CP/M files on a D88 image: all of them, or those matching the names.")) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", usage);
        return 1;
    }
    const char* path = argv[1];

    if (const disk::load_status s = disk::load_image(path, image); s != disk::load_status::ok) {
        std::fprintf(stderr, "%s %s\n", disk::load_problem(s), path);
        return 1;
    }
    const disk::catalog catalog = disk::read_directory(image);

    // Every pattern must match a file before anything is listed.
    const disk::selection chosen = disk::select_files(catalog, argv + 2, argc - 2);
    if (chosen.unmatched) {
        std::fprintf(stderr, "no file %s\n", chosen.unmatched);
        return 1;
    }
    for (const disk::file* f : chosen.files) print_file(*f);
    std::printf("%zu file%s, %dK used, %dK free, %d of %d entries free\n", catalog.files.size(),
                catalog.files.size() == 1 ? "" : "s", catalog.used_blocks * kib_per_block,
                catalog.free_blocks * kib_per_block, catalog.free_entries, disk::directory_entries);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "cannot write standard output\n");
        return 1;
    }
    return 0;
}
