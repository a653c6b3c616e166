// imgnew: writes a new, blank D88 image of a format with a shape: every track laid out as the
// shape says and every data byte 0xE5, as mkfs.cpm leaves a disk, so that its directory is
// empty; with -b a boot file at the start of the system area, with -n a title in the header;
// with -t the directory keeps time stamps, and with -L it has that label, as mkfs.cpm -t -L.
// The image appears only once it is complete.
#include "file_world.h"
#include "options.h"
#include "runs.h"

using namespace disk;
using namespace host;

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgnew [-f format] [-b boot.bin] [-n title] [-t] [-L label] output.d88";
    if (const auto info = info_option(argc, argv, "imgnew", usage,
                                      "Writes a new, empty CP/M disk as a D88 image, every sector formatted.\n"
                                      "  -f format    the disk's format, as cpmtools names it (d88cpm if not given)\n"
                                      "  -b boot.bin  a file to put at the start of the system area\n"
                                      "  -n title     the disk name in the image's header, up to 16 bytes\n"
                                      "  -t           a directory with time stamps, as mkfs.cpm -t makes it\n"
                                      "  -L label     the disk's label (os 3), as mkfs.cpm -L")) {
        return print_info(*info);
    }
    options o;
    if (!parse_options(argc, argv, "t", "fbnL", o) || argc - o.first != 1) return refuse(usage);
    run_options r = run_options_of(o);
    r.output = argv[o.first];
    if (o['n']) r.title = o['n'];
    if (o['b']) r.boot = o['b'];
    r.stamped = o.has('t');
    if (o['L']) r.label = o['L'];
    file_world files;
    return print_run(run_new(files, r));
}
