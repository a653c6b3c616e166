// imgforge: builds the bootable image "cpm.d88" from four files in the current folder: the boot
// loader, CP/M system and BIOS back to back on the system tracks, a directory holding WIDTH.COM,
// and width.com's data from block 2 on. The image appears only once it is complete.
#include <cstdio>
#include <span>
#include <vector>

#include "input.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "work.h"

using namespace disk;

int main(int argc, char** argv)
{
    if (const auto info = info_option(argc, argv, "imgforge", "usage: imgforge",
                                      "Builds the bootable CP/M image cpm.d88 from mybootsr.bin, cpm.bin, mybiossr.bin\n"
                                      "and width.com in the current folder.")) {
        return print_info(*info);
    }
    // Whatever is at the fixed name is replaced, except what the user may not write.
    output_file out;
    if (out.open_image("cpm.d88", existing_output::any) != open_status::ok) {
        std::printf("cannot open output file\n");
        return 1;
    }
    // Each file in turn, up to one byte more than it could take, until one cannot be read; a
    // file before it that does not fit is what the run reports.
    // Each buffer is as large as its file, not as the room the file may take.
    std::vector<byte_buffer> read(std::size(forge_files));
    std::vector<std::span<const unsigned char>> files;
    const char* unread = nullptr;
    read_status why = read_status::ok;
    for (std::size_t i = 0; i < std::size(forge_files); ++i) {
        const read_result r = read_file(forge_files[i], read[i], forge_room(static_cast<int>(i)) + 1);
        if (r.status != read_status::ok) {
            unread = forge_files[i];
            why = r.status;
            break;
        }
        files.emplace_back(read[i].data(), r.size);
    }
    const forged_image image = forge_disk(files);
    switch (image.status) {
    case forge_status::ok: break;
    case forge_status::system_full: std::printf("%s\n", system_full_message); return 1;
    case forge_status::disk_full: std::printf("disk full\n"); return 1;
    case forge_status::incomplete: std::printf("%s %s\n", read_problem(why), unread); return 1;
    }
    std::fwrite(image.bytes.data(), 1, image.bytes.size(), out.stream());
    if (!out.commit()) {
        std::printf("cannot write output file\n");
        return 1;
    }
    return 0;
}
