// imgstow: adds host files to the CP/M directory of a D88 image and writes the result to a new
// image. Everything happens in memory; the output appears only when every file is stored.
#include <cstdio>

#include "files.h"
#include "options.h"
#include "stow.h"

namespace {

// Reads one input, saying why it could not be read; false on failure.
bool read_input(const char* path, unsigned char* buffer, std::size_t capacity, std::size_t& size)
{
    const disk::read_result r = disk::read_file(path, buffer, capacity);
    size = r.size;
    if (r.status == disk::read_status::cannot_open) std::printf("cannot open %s\n", path);
    if (r.status == disk::read_status::cannot_read) std::printf("cannot read %s\n", path);
    return r.status == disk::read_status::ok;
}

stow::state image;
unsigned char host_file[stow::host_file_bytes];

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgstow input.d88 input1.bin [input2.bin ...] output.d88";
    if (const auto info = disk::info_option(argc, argv, "imgstow", usage,
                                            "Stores host files as CP/M files of user 0 in a copy of a D88 image.")) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }
    if (argc < 3) {
        std::printf("%s\n", usage);
        return 1;
    }
    const char* input = argv[1];
    const char* output = argv[argc - 1];

    std::size_t size = 0;
    if (!read_input(input, image.image.bytes.data(), image.image.bytes.size(), size)) return 1;
    if (!stow::open_image(image, size)) {
        std::printf("bad image %s\n", input);
        return 1;
    }

    for (int i = 2; i < argc - 1; ++i) {
        if (!read_input(argv[i], host_file, sizeof host_file, size)) return 1;
        switch (stow::store(image, stow::name_of(argv[i]), host_file, static_cast<long>(size))) {
        case stow::outcome::ok: continue;
        case stow::outcome::file_exists: std::printf("file exists %s\n", argv[i]); break;
        case stow::outcome::directory_full: std::printf("directory full\n"); break;
        case stow::outcome::disk_no_space: std::printf("disk no space\n"); break;
        }
        return 1;
    }

    disk::output_file out;
    if (!out.open(output)) {
        std::printf("cannot open %s\n", output);
        return 1;
    }
    std::fwrite(image.image.bytes.data(), 1, image.image.bytes.size(), out.stream());
    if (!out.commit()) {
        std::printf("cannot write %s\n", output);
        return 1;
    }
    return 0;
}
