// imgfetch: copies the CP/M files that match name patterns out of a D88 image into a host folder,
// or to standard output. Every check is made before anything is written, and the files appear in
// the folder only once all of them are written.
#include "file_world.h"
#include "options.h"
#include "runs.h"

namespace {

const char* const usage = "usage: imgfetch [-t] [-o] [-p] [-f format] [-d disk] image.d88 name... folder";

}  // namespace

int main(int argc, char** argv)
{
    if (const auto info = host::info_option(argc, argv, "imgfetch", usage,
                                            "Copies CP/M files out of a D88 image into a folder, or to standard output for a folder -.\n"
                                            "  -t         as text: up to the first 0x1A byte, each CR LF as LF\n"
                                            "  -o         replace what is already at a host path\n"
                                            "  -p         give each file the update time the disk keeps for it\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return host::print_info(*info);
    }
    host::options o;
    if (!host::parse_options(argc, argv, "top", "fd", o) || argc - o.first < 3) return host::refuse(usage);
    disk::run_options r = host::run_options_of(o);
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    r.text = o.has('t');
    r.force = o.has('o');
    r.preserve = o.has('p');
    host::file_world files;
    return host::print_run(disk::run_fetch(files, {argv + o.first + 1, argv + argc - 1}, r));
}
