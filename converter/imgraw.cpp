// imgraw: converts between a D88 image and a raw disk, the 1,280 sectors' data in disk order.
// `imgraw image.d88 disk.img` takes each sector by its number through the image reader;
// `imgraw -r disk.img image.d88` frames a raw disk as the fresh image imgforge writes. Either way
// the output appears only once it is complete.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "disk.h"
#include "files.h"
#include "options.h"
#include "reader.h"

namespace {

using namespace disk;

disk::image image;
// One byte more than a raw disk tells a longer file from one of the right length.
unsigned char raw[raw_bytes + 1];

// Writes every sector of the opened image in disk order. A system sector that the image does not
// hold (its track lies outside the image) is written as fill_byte, as imgforge fills unused
// system sectors, so that every sector keeps its place in the raw disk.
void write_raw(std::FILE* out)
{
    unsigned char filler[sector_bytes];
    std::fill(std::begin(filler), std::end(filler), fill_byte);
    for (sector_address at = {0, 0, 1}; at.track < tracks; next(at)) {
        const unsigned char* data = sector(image, at);
        std::fwrite(data ? data : filler, 1, sector_bytes, out);
    }
}

// Writes the raw disk in `raw` as an image laid out as imgforge lays it out: the header, then
// every sector in disk order behind its sector header.
void frame(std::FILE* out)
{
    header(out);
    sector_address at = {0, 0, 1};
    put_sectors(raw, raw_bytes, at, out);
}

// Reads `input` as a D88 image (to_raw) or as a raw disk; false after saying why not.
bool load(const char* input, bool to_raw)
{
    if (to_raw) {
        const load_status s = load_image(input, image);
        if (s != load_status::ok) std::fprintf(stderr, "%s %s\n", load_problem(s), input);
        return s == load_status::ok;
    }
    const read_result r = read_file(input, raw, sizeof raw);
    if (r.status != read_status::ok) {
        std::fprintf(stderr, "%s %s\n", read_problem(r.status), input);
        return false;
    }
    const std::size_t size = r.size;
    if (size == static_cast<std::size_t>(raw_bytes)) return true;
    std::fprintf(stderr, "bad raw image %s\n", input);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgraw image.d88 disk.img | imgraw -r disk.img image.d88";
    if (const auto info = info_option(argc, argv, "imgraw", usage,
                                      "Writes the sectors of a D88 image as a raw disk in disk order, or with -r frames\n"
                                      "a raw disk of 327,680 bytes as a D88 image.")) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }
    // Two forms only; any other word starting with '-' in the place of an option is a mistake.
    const bool to_raw = argc == 3 && argv[1][0] != '-';
    const bool from_raw = argc == 4 && std::string_view(argv[1]) == "-r";
    if (!to_raw && !from_raw) {
        std::fprintf(stderr, "%s\n", usage);
        return 1;
    }
    const char* input = argv[argc - 2];
    const char* output = argv[argc - 1];
    if (!load(input, to_raw)) return 1;

    // What is already at the output must be of the kind written: an image for -r, a raw disk
    // otherwise, so that a mistyped command never replaces another file.
    output_file out;
    switch (out.open_image(output, to_raw ? existing_output::raw : existing_output::image)) {
    case open_status::ok: break;
    case open_status::cannot_open: std::fprintf(stderr, "cannot open %s\n", output); return 1;
    case open_status::not_an_image:
        std::fprintf(stderr, to_raw ? "not a raw image %s\n" : "not an image %s\n", output);
        return 1;
    }
    if (to_raw)
        write_raw(out.stream());
    else
        frame(out.stream());
    if (!out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    return 0;
}
