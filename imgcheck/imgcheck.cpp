// imgcheck: reads a D88 image and reports every problem it finds in the file, its track table,
// its sector headers and its CP/M directory, one line each. It never writes.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgcheck [-f format] [-d disk] image.d88";
    if (const auto info = host::info_option(argc, argv, "imgcheck", usage,
                                            "Reports every problem in a D88 image and its CP/M directory: in every disk\n"
                                            "of a file that holds several, or in disk N with -d N.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       only disk N of a file that holds several, from 1")) {
        return host::print_info(*info);
    }
    // Its failures are status 2; problems found, 1.
    constexpr int failed = 2;
    host::options o;
    if (!host::parse_options(argc, argv, "", "fd", o) || argc - o.first != 1) return host::refuse(usage, failed);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    host::file_world files;
    return host::print_run(disk::run_check(files, r), stderr, failed);
}
