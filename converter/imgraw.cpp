// imgraw: converts between a D88 image and a raw disk, the image's raw view: its sectors' data in
// disk order, as cpmtools reads a disk with the same definition. `imgraw image.d88 disk.img`
// takes each sector by its number through the image reader; `imgraw -r disk.img image.d88`
// frames a raw disk of the format's shape as a new image is framed (for the default format,
// as imgforge lays one out; without -f only a raw disk whose default-disk directory makes sense
// of it). Either way the output appears only once it is complete.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "work.h"

namespace {

using namespace disk;

disk::image loaded;

// The length of the file at `path` when it is a regular file, or -1.
long long file_length(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// Reads a raw disk of the shape of `named` (or of the default disk) into `raw` and says whether
// it is framed (raw_framing): one byte more than a raw disk tells a longer file from one of the
// right length. False after saying why not.
bool load_raw(const char* input, const format* named, byte_buffer& raw)
{
    const raw_lengths lengths = raw_lengths_of((named ? *named : default_format()).shape);
    const read_result r = read_file(input, raw, lengths.view + 1);
    if (r.status != read_status::ok) {
        refuse(read_message(r.status, input));
        return false;
    }
    switch (raw_framing(named, raw.data(), r.size)) {
    case raw_status::ok: return true;
    case raw_status::bad_length: break;
    case raw_status::not_default_disk: refuse(not_default_disk_message(input)); return false;
    }
    const std::int64_t length = r.size <= lengths.view ? static_cast<std::int64_t>(r.size) : file_length(input);
    refuse(bad_raw_message(input, lengths, length));
    return false;
}

}  // namespace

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
    int wanted = 1;
    format_choice fmt;
    if (!take_disk(o['d'], wanted) || !take_format(o['f'], fmt)) return 1;
    const bool to_raw = !o.has('r');
    const char* input = argv[argc - 2];
    const char* output = argv[argc - 1];
    // Framing needs the disk's shape; the default format's is today's disk.
    const format& framed = fmt.get() ? *fmt.get() : default_format();
    byte_buffer raw;
    if (to_raw) {
        candidates fitting;
        if (const load_status s = load_image(input, loaded, fmt.get(), wanted, &fitting); s != load_status::ok)
            return refuse(load_message(s, input, wanted, fitting));
    } else {
        if (!framed.shape.known()) return refuse(no_shape_message(framed));
        if (!load_raw(input, fmt.get(), raw)) return 1;
    }

    // What is already at the output must be of the kind written: an image for -r, a raw disk
    // otherwise, so that a mistyped command never replaces another file.
    output_file out;
    const open_status opened = to_raw ? out.open_image(output, existing_output::raw, nullptr, nullptr, loaded.raw_bytes)
                                      : out.open_image(output, existing_output::image, nullptr, fmt.get());
    switch (opened) {
    case open_status::ok: break;
    case open_status::cannot_open: std::fprintf(stderr, "cannot open %s\n", output); return 1;
    case open_status::not_an_image:
        std::fprintf(stderr, to_raw ? "not a raw image %s\n" : "not an image %s\n", output);
        return 1;
    }
    // Either way the bytes go out piece by piece as they lie, the image's or the raw disk's,
    // never copied whole.
    bool written = true;
    if (to_raw) {
        written = out.write(raw_spans(loaded));
    } else {
        written = out.write(raw_in_pieces(framed, raw.data(), raw.size()).frame.pieces);
    }
    if (!written || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    return 0;
}
