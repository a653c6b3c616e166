// imgcheck: reads a D88 image and reports every problem it finds in the file, its track table,
// its sector headers and its CP/M directory, one line each. It never writes.
#include <cstdio>
#include <string>

#include "check.h"
#include "detect.h"
#include "input.h"
#include "stdout.h"
#include "options.h"
#include "report.h"

namespace {

disk::image image;

// Checks disk k (0 first) of the file and prints its problem lines (report_disk); adds their
// number to `count`. False after saying why the disk could not be checked.
bool check_disk(disk::image_file& file, std::size_t k, const disk::format* named, const char* path, std::size_t& count)
{
    if (!file.read(k, image)) {
        disk::refuse(disk::read_message(disk::read_status::cannot_read, path));
        return false;
    }
    const disk::disk_report r = disk::report_disk(image, file.disks()[k].length, k, named, disk::detection_candidates());
    if (!r.checked) {
        disk::refuse(disk::open_refusal(r.refusal, path, r.fitting));
        return false;
    }
    std::fputs(r.text.c_str(), stdout);
    count += r.problems;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgcheck [-f format] [-d disk] image.d88";
    if (const auto info = disk::info_option(argc, argv, "imgcheck", usage,
                                            "Reports every problem in a D88 image and its CP/M directory: in every disk\n"
                                            "of a file that holds several, or in disk N with -d N.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       only disk N of a file that holds several, from 1")) {
        return disk::print_info(*info);
    }
    // Its failures are status 2; problems found, 1.
    constexpr int failed = 2;
    disk::options o;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first != 1) return disk::refuse(usage, failed);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(o['d'], wanted) || !disk::take_format(o['f'], fmt)) return failed;
    const char* path = argv[o.first];
    disk::image_file file;
    if (const disk::read_status s = file.open(path); s != disk::read_status::ok)
        return disk::refuse(disk::read_message(s, path), failed);
    const std::size_t disks = file.disks().size();
    if (o['d'] && static_cast<std::size_t>(wanted) > disks) return disk::refuse(disk::no_disk_message(wanted, path), failed);
    // Every disk of the file, or the one named.
    disk::use_standard_output();
    std::size_t count = 0;
    for (std::size_t k = o['d'] ? wanted - 1 : 0; k < (o['d'] ? static_cast<std::size_t>(wanted) : disks); ++k)
        if (!check_disk(file, k, fmt.get(), path, count)) return failed;
    std::printf("%s\n", disk::report_end(path, count).c_str());
    // A report that did not reach its reader says nothing: that is no run.
    if (!disk::standard_output_written()) return failed;
    return count == 0 ? 0 : 1;
}
