// imgnew: writes a new, blank D88 image of a format with a shape: every track laid out as the
// shape says and every data byte 0xE5, as mkfs.cpm leaves a disk, so that its directory is
// empty; with -b a boot file at the start of the system area, with -n a title in the header;
// with -t the directory keeps time stamps, and with -L it has that label, as mkfs.cpm -t -L.
// The image appears only once it is complete.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "stamps.h"
#include "work.h"
#include "writer.h"

using namespace disk;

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
    const char* const title = o['n'] ? o['n'] : "";
    if (std::strlen(title) > title_bytes) return refuse(title_message());
    format_choice fmt;
    if (!take_format(o['f'], fmt)) return 1;
    const format& made = fmt.get() ? *fmt.get() : default_format();
    if (!made.shape.known()) return refuse(no_shape_message(made));
    if (const std::string why = dating_refusal(made, o.has('t'), o['L']); !why.empty()) return refuse(why);
    // The boot file, one byte more than the system area holds to tell a file that does not fit.
    byte_buffer boot;
    if (o['b']) {
        const read_result r = read_file(o['b'], boot, boot_room(made) + 1);
        if (r.status != read_status::ok) return refuse(read_message(r.status, o['b']));
    }
    made_image image = new_disk(made, o['b'] ? boot.data() : nullptr, boot.size(), title);
    if (image.status == new_status::system_full) return refuse(system_full_message);
    // The label of a disk with stamps is stamped with the time it is made, as mkfs.cpm does.
    if (o.has('t') || o['L'])
        date_new_disk(made, image.bytes.data(), o.has('t'), o['L'] ? std::optional<std::string>(o['L']) : std::nullopt,
                      o.has('t') ? local_moment(std::time(nullptr)) : std::nullopt);

    // Only an image is replaced, so that a mistyped command never overwrites another file.
    const char* const output = argv[o.first];
    output_file out;
    switch (out.open_image(output, existing_output::image, nullptr, fmt.get())) {
    case open_status::ok: break;
    case open_status::cannot_open: std::fprintf(stderr, "cannot open %s\n", output); return 1;
    case open_status::not_an_image: std::fprintf(stderr, "not an image %s\n", output); return 1;
    }
    std::fwrite(image.bytes.data(), 1, image.bytes.size(), out.stream());
    if (!out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    return 0;
}
