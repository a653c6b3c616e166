// imgforge: builds the bootable image "cpm.d88" from four files in the current folder: the boot
// loader, CP/M system and BIOS back to back on the system tracks, a directory holding WIDTH.COM,
// and width.com's data from block 2 on. The image appears only once it is complete.
#include <cstdio>

#include "file_world.h"
#include "options.h"
#include "runs.h"

using namespace disk;
using namespace host;

int main(int argc, char** argv)
{
    if (const auto info = info_option(argc, argv, "imgforge", "usage: imgforge",
                                      "Builds the bootable CP/M image cpm.d88 from mybootsr.bin, cpm.bin, mybiossr.bin\n"
                                      "and width.com in the current folder.")) {
        return print_info(*info);
    }
    file_world files;
    return print_run(run_forge(files), stdout);
}
