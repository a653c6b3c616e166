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
    // Every pattern is checked before anything changes.
    const std::string why = disk::edit_image(argv[o.first], argv[argc - 1], fmt.get(), wanted, image, [&](disk::image& im) {
        const disk::erase_result erased = disk::erase_files(im, argv + o.first + 1, argc - o.first - 2, force);
        return disk::erase_refusal(erased.status, erased.what);
    });
    return why.empty() ? 0 : disk::refuse(why);
}
