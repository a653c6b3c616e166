// imgren: renames a CP/M file on a D88 image, as CP/M's REN does, also into another user, and
// writes the result to a new image. Only the user byte and the name bytes of the file's
// directory entries change (each name byte keeping its attribute bit); nothing else in the image
// does, so its blocks and time stamps stay as they were.
#include <cstdio>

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
    const char* const usage = "usage: imgren [-f format] [-d disk] image.d88 old new output.d88";
    if (const auto info = disk::info_option(argc, argv, "imgren", usage,
                                            "Renames the one CP/M file matching old to new ([U:]NAME.EXT) in a copy of a D88 image.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    disk::options o;
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first != 4) {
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
    const char* input = argv[o.first];
    const char* output = argv[argc - 1];
    // Locked until the output replaces it when the output names it.
    disk::image_source source;
    if (const disk::load_status s = disk::load_image(source, input, output, image, fmt.get(), wanted);
        s != disk::load_status::ok) {
        std::fprintf(stderr, "%s\n", disk::load_message(s, input, wanted).c_str());
        return 1;
    }

    // Both names are checked before anything changes.
    const disk::rename_result renamed = disk::rename_file(image, argv[o.first + 1], argv[o.first + 2]);
    if (renamed.status != disk::rename_status::ok) {
        std::fprintf(stderr, "%s\n", disk::rename_refusal(renamed.status, renamed.what).c_str());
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
