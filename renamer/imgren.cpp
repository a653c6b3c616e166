// imgren: renames a CP/M file on a D88 image, as CP/M's REN does, also into another user, and
// writes the result to a new image. Only the user byte and the name bytes of the file's
// directory entries change (each name byte keeping its attribute bit); nothing else in the image
// does, so its blocks and time stamps stay as they were.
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
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first != 4) return disk::refuse(usage);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(o['d'], wanted) || !disk::take_format(o['f'], fmt)) return 1;
    // Both names are checked before anything changes.
    const std::string why = disk::edit_image(argv[o.first], argv[argc - 1], fmt.get(), wanted, image, [&](disk::image& im) {
        const disk::rename_result renamed = disk::rename_file(im, argv[o.first + 1], argv[o.first + 2]);
        return disk::rename_refusal(renamed.status, renamed.what);
    });
    return why.empty() ? 0 : disk::refuse(why);
}
