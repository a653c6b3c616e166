// imgconv: converts a disk image from one container to another (D88, ImageDisk, Extended DSK,
// HFE; Teledisk read only), keeping every sector's ID field, place in its track, recording, marks and
// status, or refusing what the target container cannot hold. Several inputs make one D88 set.
#include "file_world.h"
#include "options.h"
#include "runs.h"

using namespace disk;
using namespace host;

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgconv [-l] [-t type] [-d disk] input... output";
    if (const auto info = info_option(argc, argv, "imgconv", usage,
                                      "Converts disk images between containers: D88, ImageDisk, Extended DSK and HFE,\n"
                                      "and reads Teledisk; several inputs make one D88 set.\n"
                                      "  -t TYPE    the output's container: d88, imd, dsk or hfe (default: by the\n"
                                      "             output's name: .d88, .d77, .imd, .dsk, .hfe)\n"
                                      "  -d N       disk N of each input that holds several, from 1 (default: every disk)\n"
                                      "  -l         write what the container cannot hold all the same, each loss said")) {
        return print_info(*info);
    }
    options o;
    if (!parse_options(argc, argv, "l", "td", o) || argc - o.first < 2) return refuse(usage);
    run_options r = run_options_of(o);
    if (o.has('t')) r.container = o['t'];
    r.lossy = o.has('l');
    r.name = argv[o.first];
    r.output = argv[argc - 1];
    file_world files;
    return print_run(run_conv(files, {argv + o.first, argv + argc - 1}, r));
}
