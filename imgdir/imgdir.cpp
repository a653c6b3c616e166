// imgdir: lists the CP/M files on a D88 image, with their sizes and attributes, and a summary of
// the whole disk, and with -m the map of what holds each block. It only reads the image.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgdir [-m] [-l] [-c] [-f format] [-d disk] image.d88 [name...]";
    if (const auto info = host::info_option(argc, argv, "imgdir", usage,
                                            "Lists the CP/M files on a D88 image: all of them, or those matching the names.\n"
                                            "  -m         the block map under the listing: what holds each block of the disk\n"
                                            "  -l         each file's update time, and the label's line, where the disk keeps dates\n"
                                            "  -c         the creation time instead\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    host::options o;
    if (!host::parse_options(argc, argv, "mlc", "fd", o) || argc - o.first < 1) return host::refuse(usage);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.map = o.has('m');
    r.dated = o.has('l');
    r.creation = o.has('c');
    host::file_world files;
    return host::print_run(disk::run_dir(files, {argv + o.first + 1, argv + argc}, r));
}
