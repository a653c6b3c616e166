// imgerase: erases CP/M files from a D88 image and writes the result to a new image. A file is
// erased by marking each of its directory entries free (0xE5 in the user byte), so its entries
// and blocks can be used again; nothing else in the image changes.
#include <cstdio>
#include <vector>

#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "work.h"

namespace {

disk::image image;

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgerase [-o] [-f format] [-d disk] image.d88 name... output.d88";
    if (const auto info = disk::info_option(argc, argv, "imgerase", usage,
                                            "Erases the CP/M files matching the names from a copy of a D88 image.\n"
                                            "  -o         erase read-only files too\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    disk::options o;
    // The image; the names follow it, the output comes last.
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "o", "fd", o) || argc - o.first < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 1;
    }
    if ((wanted = disk::disk_number(o['d'])) == 0) {
        std::fprintf(stderr, "%s\n", disk::bad_disk_message(o['d']).c_str());
        return 1;
    }
    const bool force = o.has('o');
    const disk::format_choice fmt = disk::choose_format(o['f']);
    if (!fmt.problem.empty()) {
        std::fprintf(stderr, "%s\n", fmt.problem.c_str());
        return 1;
    }
    const char* input = argv[o.first];
    const char* output = argv[argc - 1];
    // Locked until the output replaces it when the output names it.
    disk::image_source source;
    if (const disk::load_status s = disk::load_image(source, input, output, image, fmt.get(), wanted);
        s != disk::load_status::ok) {
        std::fprintf(stderr, "%s\n", disk::load_message(s, input, wanted).c_str());
        return 1;
    }

    // Every pattern is checked before anything changes.
    const disk::erase_result erased = disk::erase_files(image, argv + o.first + 1, argc - o.first - 2, force);
    switch (erased.status) {
    case disk::erase_status::ok: break;
    case disk::erase_status::no_file:
    case disk::erase_status::read_only:
        std::fprintf(stderr, "%s\n", disk::erase_refusal(erased.status, erased.what).c_str());
        return 1;
    }

    switch (disk::write_image(output, image.bytes.data(), image.size, source, fmt.get())) {
    case disk::write_status::ok: return 0;
    case disk::write_status::cannot_open: std::fprintf(stderr, "cannot open %s\n", output); break;
    case disk::write_status::not_an_image: std::fprintf(stderr, "not an image %s\n", output); break;
    case disk::write_status::cannot_read_input: std::fprintf(stderr, "cannot read %s\n", input); break;
    case disk::write_status::cannot_write: std::fprintf(stderr, "cannot write %s\n", output); break;
    }
    return 1;
}
