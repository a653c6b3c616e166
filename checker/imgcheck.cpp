// imgcheck: reads a D88 image and reports every problem it finds in the file, its track table,
// its sector headers and its CP/M directory, one line each. It never writes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "check.h"
#include "detect.h"
#include "input.h"
#include "stdout.h"
#include "options.h"
#include "report.h"

namespace {

using disk::problem;

disk::image image;

// Checks disk k (0 first) of the file and prints its problem lines, those of disk 2 and later
// saying which disk; adds their number to `count`. False after saying why the disk could not
// be checked.
bool check_disk(disk::image_file& file, std::size_t k, const disk::format* named, const char* path, std::size_t& count)
{
    if (!file.read(k, image)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    const std::size_t length = file.disks()[k].length;
    const disk::format* format = named ? named : disk::detect_format(image, std::min(length, image.bytes.size()), disk::open_for::checking, disk::detection_candidates());
    if (!format) {
        std::fprintf(stderr, "unknown format %s\n", path);
        return false;
    }
    const std::string which = k == 0 ? "" : "disk " + std::to_string(k + 1) + ": ";
    const std::vector<problem> problems = disk::check_image(image, length, *format);
    for (const problem& p : problems) {
        std::printf("%s%s\n", which.c_str(), disk::problem_line(p).c_str());
        count += disk::problems_in(p);
    }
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
    disk::options o;
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first != 1) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    if ((wanted = disk::disk_number(o['d'])) == 0) {
        std::fprintf(stderr, "%s\n", disk::bad_disk_message(o['d']).c_str());
        return 2;
    }
    const disk::format_choice fmt = disk::choose_format(o['f']);
    if (!fmt.problem.empty()) {
        std::fprintf(stderr, "%s\n", fmt.problem.c_str());
        return 2;
    }
    const char* path = argv[o.first];
    disk::image_file file;
    if (const disk::read_status s = file.open(path); s != disk::read_status::ok) {
        std::fprintf(stderr, "%s %s\n", disk::read_problem(s), path);
        return 2;
    }
    const std::size_t disks = file.disks().size();
    if (o['d'] && static_cast<std::size_t>(wanted) > disks) {
        std::fprintf(stderr, "%s\n", disk::no_disk_message(wanted, path).c_str());
        return 2;
    }
    // Every disk of the file, or the one named.
    disk::use_standard_output();
    std::size_t count = 0;
    for (std::size_t k = o['d'] ? wanted - 1 : 0; k < (o['d'] ? static_cast<std::size_t>(wanted) : disks); ++k)
        if (!check_disk(file, k, fmt.get(), path, count)) return 2;
    std::printf("%s\n", disk::report_end(path, count).c_str());
    // A report that did not reach its reader says nothing: that is no run.
    if (!disk::standard_output_written()) return 2;
    return count == 0 ? 0 : 1;
}
