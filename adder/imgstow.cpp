// imgstow: adds host files to the CP/M directory of a D88 image and writes the result to a new
// image. Everything happens in memory; the output appears only when every file is stored. In a
// file that holds several disks, the disk chosen (-d, the first by default) is the one changed;
// the others are copied through to the output unchanged.
#include <sys/stat.h>

#include <cstdio>
#include <span>
#include <vector>

#include "clock.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "stow.h"
#include "work.h"

namespace {

// Says why an input could not be read; false on failure.
bool report(const disk::read_result& r, const char* path)
{
    if (r.status == disk::read_status::ok) return true;
    std::printf("%s %s\n", disk::read_problem(r.status), path);
    return false;
}

stow::state image;

// Where the disk keeps dates, the creation and update stamps of a file stored from `path`: the
// host file's modification time, to the minute, in local time (as cpmtools stamps a file);
// zero, no date, for a time a stamp cannot hold or a path whose time cannot be read.
disk::stamp_pair host_stamps(const char* path)
{
    struct stat st;
    if (!disk::dates_kept(image.image.fmt) || stat(path, &st) != 0) return {};
    const std::optional<disk::moment> m = disk::local_moment(st.st_mtime);
    return disk::make_stamps(m, m);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgstow input.d88 input1.bin [input2.bin ...] output.d88";
    if (const auto info = disk::info_option(argc, argv, "imgstow", usage,
                                            "Stores host files as CP/M files of user 0 in a copy of a D88 image.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    disk::options o;
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first < 2) {
        std::printf("%s\n", usage);
        return 1;
    }
    if ((wanted = disk::disk_number(o['d'])) == 0) {
        std::printf("%s\n", disk::bad_disk_message(o['d']).c_str());
        return 1;
    }
    const disk::format_choice fmt = disk::choose_format(o['f']);
    if (!fmt.problem.empty()) {
        std::printf("%s\n", fmt.problem.c_str());
        return 1;
    }
    const char* input = argv[o.first];
    const char* output = argv[argc - 1];

    // Locked until the output replaces it when the output names it, so that runs on one image
    // take their turns.
    disk::image_source source;
    const disk::read_result r = source.open(input, output, image.image, wanted);
    if (r.status == disk::read_status::no_disk) {
        std::printf("%s\n", disk::no_disk_message(wanted, input).c_str());
        return 1;
    }
    if (!report(r, input)) return 1;
    if (const disk::open_result opened = stow::open_image(image, r.size, fmt.get(), disk::detection_candidates());
        opened != disk::open_result::ok) {
        std::printf("%s\n", disk::open_refusal(opened, input).c_str());
        return 1;
    }

    // Every host file first, into one buffer as large as the file area, one after another: what
    // one run stores fits on the disk, and a run whose files together are larger than that is
    // told by the disk filling up. Reading stops at the first file that cannot be read, but
    // a file before it that cannot be stored is what the run reports.
    disk::byte_buffer host_bytes(static_cast<std::size_t>(stow::host_file_bytes(image.image.fmt)));
    std::vector<disk::host_file> files;
    disk::read_result unread{disk::read_status::ok, 0};
    const char* unread_path = nullptr;
    std::size_t used = 0;
    for (int i = o.first + 1; i < argc - 1 && used < host_bytes.size(); ++i) {
        const disk::read_result f = disk::read_file(argv[i], host_bytes.data() + used, host_bytes.size() - used);
        if (f.status != disk::read_status::ok) {
            unread = f;
            unread_path = argv[i];
            break;
        }
        files.push_back({argv[i], std::span<const unsigned char>(host_bytes.data() + used, f.size), host_stamps(argv[i])});
        used += f.size;
    }
    const disk::store_result stored = disk::store_files(image, files);
    switch (stored.status) {
    case stow::outcome::ok: break;
    case stow::outcome::file_exists:
    case stow::outcome::directory_full:
    case stow::outcome::disk_no_space:
        std::printf("%s\n", disk::stow_refusal(stored.status, argv[o.first + 1 + stored.failed]).c_str());
        return 1;
    }
    if (!report(unread, unread_path)) return 1;

    // What is already at the output must be an image: a host file named last by mistake is
    // refused, not overwritten.
    switch (disk::write_image(output, image.image.bytes.data(), image.image.size, source, fmt.get())) {
    case disk::write_status::ok: return 0;
    case disk::write_status::cannot_open: std::printf("cannot open %s\n", output); break;
    case disk::write_status::not_an_image: std::printf("not an image %s\n", output); break;
    case disk::write_status::cannot_read_input: std::printf("cannot read %s\n", input); break;
    case disk::write_status::cannot_write: std::printf("cannot write %s\n", output); break;
    }
    return 1;
}
