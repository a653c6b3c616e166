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
    if (!disk::parse_options(argc, argv, "o", "fd", o) || argc - o.first < 3) return disk::refuse(usage);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(o['d'], wanted) || !disk::take_format(o['f'], fmt)) return 1;
    const bool force = o.has('o');
    const char* input = argv[o.first];
    const char* output = argv[argc - 1];
    // Locked until the output replaces it when the output names it.
    disk::image_source source;
    if (const disk::load_status s = disk::load_image(source, input, output, image, fmt.get(), wanted);
        s != disk::load_status::ok)
        return disk::refuse(disk::load_message(s, input, wanted));

    // Every pattern is checked before anything changes.
    const disk::erase_result erased = disk::erase_files(image, argv + o.first + 1, argc - o.first - 2, force);
    if (erased.status != disk::erase_status::ok) return disk::refuse(disk::erase_refusal(erased.status, erased.what));

    const disk::write_status written = disk::write_image(output, image.bytes.data(), image.size, source, fmt.get());
    if (written != disk::write_status::ok) return disk::refuse(disk::write_message(written, output, input));
    return 0;
}
