// imgdir: lists the CP/M files on a D88 image, with their sizes and attributes, and a summary of
// the whole disk, and with -m the map of what holds each block. It only reads the image.
#include <cstdio>
#include <string>

#include "input.h"
#include "options.h"
#include "report.h"
#include "stamps.h"
#include "stdout.h"
#include "work.h"

namespace {

disk::image image;

}  // namespace

int main(int argc, char** argv)
{
    // -l and -c (dates) are told in the man page; the usage line stays as it has always been.
    const char* const usage = "usage: imgdir [-m] [-l] [-c] [-f format] [-d disk] image.d88 [name...]";
    if (const auto info = disk::info_option(argc, argv, "imgdir", usage,
                                            "Lists the CP/M files on a D88 image: all of them, or those matching the names.\n"
                                            "  -m         the block map under the listing: what holds each block of the disk\n"
                                            "  -l         each file's update time, and the label's line, where the disk keeps dates\n"
                                            "  -c         the creation time instead\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    disk::options o;
    if (!disk::parse_options(argc, argv, "mlc", "fd", o) || argc - o.first < 1) return disk::refuse(usage);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(o['d'], wanted) || !disk::take_format(o['f'], fmt)) return 1;
    const char* path = argv[o.first];

    disk::candidates fitting;
    if (const disk::load_status s = disk::load_image(path, image, fmt.get(), wanted, &fitting); s != disk::load_status::ok)
        return disk::refuse(disk::load_message(s, path, wanted, fitting));
    // Every pattern must match a file before anything is listed.
    const disk::catalog c = disk::read_directory(image);
    const disk::listing l = disk::list_files(image, c, argv + o.first + 1, argc - o.first - 1);
    if (l.unmatched) return disk::refuse(disk::no_file_message(l.unmatched));
    disk::use_standard_output();
    // With -l or -c, the label on a line of its own, then each file with its date.
    const bool dated = o.has('l') || o.has('c');
    std::fputs((dated ? disk::dated_listing_text(image, l, argv + o.first + 1, argc - o.first - 1, o.has('c'))
                      : disk::listing_text(l)).c_str(),
               stdout);
    // The map is of the whole disk, every file on it, whatever the patterns pick.
    if (o.has('m')) {
        std::printf("\n");
        for (const std::string& line : disk::map_lines(image.fmt, c, disk::map_blocks(image, c))) std::printf("%s\n", line.c_str());
    }
    return disk::standard_output_written() ? 0 : 1;
}
