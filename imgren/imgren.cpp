// imgren: renames a CP/M file on a D88 image, as CP/M's REN does, also into another user, and
// writes the result to a new image. Only the user byte and the name bytes of the file's
// directory entries change (each name byte keeping its attribute bit); nothing else in the image
// does, so its blocks and time stamps stay as they were.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgren [-f format] [-d disk] image.d88 old new output.d88";
    if (const auto info = host::info_option(argc, argv, "imgren", usage,
                                            "Renames the one CP/M file matching old to new ([U:]NAME.EXT) in a copy of a D88 image.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    host::options o;
    if (!host::parse_options(argc, argv, "", "fd", o) || argc - o.first != 4) return host::refuse(usage);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    host::file_world files;
    return host::print_run(disk::run_ren(files, argv[o.first + 1], argv[o.first + 2], r));
}
