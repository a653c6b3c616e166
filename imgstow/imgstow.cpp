// imgstow: adds host files to the CP/M directory of a D88 image and writes the result to a new
// image. Everything happens in memory; the output appears only when every file is stored. In a
// file that holds several disks, the disk chosen (-d, the first by default) is the one changed;
// the others are copied through to the output unchanged.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgstow input.d88 input1.bin [input2.bin ...] output.d88";
    if (const auto info = host::info_option(argc, argv, "imgstow", usage,
                                            "Stores host files as CP/M files of user 0 in a copy of a D88 image.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    // Its refusals go to standard output.
    host::options o;
    if (!host::parse_options(argc, argv, "", "fd", o) || argc - o.first < 2) return host::refuse(usage, 1, stdout);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    host::file_world files;
    return host::print_run(disk::run_stow(files, {argv + o.first + 1, argv + argc - 1}, r), stdout);
}
