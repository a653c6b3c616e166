// imgattr: sets and clears the attributes of CP/M files on a D88 image, as cpmchattr's attribute
// string says, and writes the result to a new image. Only the attribute bits of the files'
// directory entries (bit 7 of their name bytes) change; nothing else in the image does.
#include "file_world.h"
#include "options.h"
#include "runs.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgattr [-f format] [-d disk] image.d88 attributes name... output.d88";
    if (const auto info = host::info_option(argc, argv, "imgattr", usage,
                                            "Sets and clears the attributes of the CP/M files matching the names in a copy of a D88 image.\n"
                                            "  attributes 1-4 F1-F4, r read-only, s system, a archived; n clears all, after m they clear\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    host::options o;
    // The image, the attribute string, the names; the output comes last.
    if (!host::parse_options(argc, argv, "", "fd", o) || argc - o.first < 4) return host::refuse(usage);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    host::file_world files;
    return host::print_run(disk::run_attr(files, argv[o.first + 1], {argv + o.first + 2, argv + argc - 1}, r));
}
