// imgraw: converts between a D88 image and a raw disk, the image's raw view: its sectors' data in
// disk order, as cpmtools reads a disk with the same definition. `imgraw image.d88 disk.img`
// takes each sector by its number through the image reader; `imgraw -r disk.img image.d88`
// frames a raw disk of the format's shape as a new image is framed (for the default format,
// as imgforge lays one out; without -f only a raw disk whose default-disk directory makes sense
// of it). Either way the output appears only once it is complete.
#include "file_world.h"
#include "options.h"
#include "runs.h"

using namespace disk;
using namespace host;

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: imgraw [-f format] [-d disk] image.d88 disk.img | imgraw -r [-f format] disk.img image.d88";
    if (const auto info = info_option(argc, argv, "imgraw", usage,
                                      "Writes the sectors of a D88 image as a raw disk in disk order, or with -r frames\n"
                                      "a raw disk as a D88 image (327,680 bytes for the default format).\n"
                                      "  -r           frame a raw disk as a D88 image\n"
                                      "  -f format    the disk's format, as cpmtools names it (found from the image if\n"
                                      "               not given; with -r, d88cpm where its directory reads as one)\n"
                                      "  -d disk      which disk of a set to write out, counted from 1 (not with -r)")) {
        return print_info(*info);
    }
    options o;
    if (!parse_options(argc, argv, "r", "fd", o) || argc - o.first != 2 || (o.has('r') && o.has('d'))) return refuse(usage);
    run_options r = run_options_of(o);
    r.name = argv[argc - 2];
    r.output = argv[argc - 1];
    file_world files;
    return print_run(o.has('r') ? run_from_raw(files, r) : run_to_raw(files, r));
}
