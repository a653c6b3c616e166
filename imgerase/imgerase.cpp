// imgerase: erases CP/M files from a D88 image and writes the result to a new image. A file is
// erased by marking each of its directory entries free (0xE5 in the user byte), so its entries
// and blocks can be used again; nothing else in the image changes.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgerase [-o] [-f format] [-d disk] image.d88 name... output.d88";
    if (const auto info = host::info_option(argc, argv, "imgerase", usage,
                                            "Erases the CP/M files matching the names from a copy of a D88 image.\n"
                                            "  -o         erase read-only files too\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    host::options o;
    // The image; the names follow it, the output comes last.
    if (!host::parse_options(argc, argv, "o", "fd", o) || argc - o.first < 3) return host::refuse(usage);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    r.force = o.has('o');
    host::file_world files;
    return host::print_run(disk::run_erase(files, {argv + o.first + 1, argv + argc - 1}, r));
}
