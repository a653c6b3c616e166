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

// Says why an input could not be read; false on failure. imgstow says it on standard output.
bool report(const disk::read_result& r, const char* path)
{
    if (r.status == disk::read_status::ok) return true;
    disk::refuse(disk::read_message(r.status, path), 1, stdout);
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
    return disk::host_file_stamps(image.image.fmt, disk::local_moment(st.st_mtime));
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
    // Its refusals go to standard output.
    disk::options o;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first < 2) return disk::refuse(usage, 1, stdout);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(o['d'], wanted, stdout) || !disk::take_format(o['f'], fmt, stdout)) return 1;
    const char* input = argv[o.first];
    const char* output = argv[argc - 1];

    // Locked until the output replaces it when the output names it, so that runs on one image
    // take their turns.
    disk::image_source source;
    const disk::read_result r = source.open(input, output, image.image, wanted);
    if (r.status == disk::read_status::no_disk) return disk::refuse(disk::no_disk_message(wanted, input), 1, stdout);
    if (!report(r, input)) return 1;
    disk::candidates fitting;
    if (const disk::open_result opened = stow::open_image(image, r.size, fmt.get(), disk::detection_candidates(), &fitting);
        opened != disk::open_result::ok)
        return disk::refuse(disk::open_refusal(opened, input, fitting), 1, stdout);

    // Every host file first, into one buffer as large as the file area, one after another: what
    // one run stores fits on the disk, and a run whose files together are larger than that is
    // told by the disk filling up. Reading stops at the first file that cannot be read, but
    // a file before it that cannot be stored is what the run reports.
    disk::host_room room(static_cast<std::size_t>(stow::host_file_bytes(image.image.fmt)));
    disk::byte_buffer host_bytes(room.size);
    disk::read_result unread{disk::read_status::ok, 0};
    const char* unread_path = nullptr;
    for (int i = o.first + 1; i < argc - 1 && !room.full(); ++i) {
        unsigned char* const at = host_bytes.data() + room.used;
        const disk::read_result f = disk::read_file(argv[i], at, room.left());
        if (f.status != disk::read_status::ok) {
            unread = f;
            unread_path = argv[i];
            break;
        }
        room.take(argv[i], std::span<const unsigned char>(at, f.size), host_stamps(argv[i]));
    }
    const disk::store_result stored = disk::store_files(image, room.files);
    if (stored.status != stow::outcome::ok)
        return disk::refuse(disk::stow_refusal(stored.status, argv[o.first + 1 + stored.failed]), 1, stdout);
    if (!report(unread, unread_path)) return 1;
    // The host files are on the disk now: their room goes back before the output is checked and
    // written, which needs as much again for a large disk.
    room.files.clear();
    disk::byte_buffer().swap(host_bytes);

    // What is already at the output must be an image: a host file named last by mistake is
    // refused, not overwritten.
    const disk::write_status written = disk::write_image(output, image.image.bytes.data(), image.image.size, source, fmt.get());
    if (written != disk::write_status::ok) return disk::refuse(disk::write_message(written, output, input), 1, stdout);
    return 0;
}
