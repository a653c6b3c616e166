// Makes a Teledisk copy of a D88 image for the benchmark, since no tool here writes the
// container: the disk as the core reads the D88 (decoded_from_store), written by the tests'
// Teledisk writer, each sector's data as Teledisk chooses (a repeated pattern, run-length
// fragments or raw), with -a in advanced compression.
//   td0make [-a] IMAGE.d88 OUTPUT.td0
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "d88.h"
#include "store.h"
#include "teledisk_writer.h"

int main(int argc, char** argv)
{
    const bool advanced = argc == 4 && std::strcmp(argv[1], "-a") == 0;
    if (argc != (advanced ? 4 : 3)) {
        std::fprintf(stderr, "usage: td0make [-a] IMAGE.d88 OUTPUT.td0\n");
        return 2;
    }
    const char* const from = argv[advanced ? 2 : 1];
    const char* const to = argv[advanced ? 3 : 2];
    std::ifstream in(from, std::ios::binary);
    const std::vector<unsigned char> d88((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || !disk::is_d88_image(d88.data(), d88.size())) {
        std::fprintf(stderr, "td0make: %s is no D88 image\n", from);
        return 1;
    }
    test::td0::options o;
    o.advanced = advanced;
    const test::bytes td0 = test::td0::image(disk::decoded_from_store(d88.data(), d88.size()), o);
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(td0.data()), static_cast<std::streamsize>(td0.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "td0make: cannot write %s\n", to);
        return 1;
    }
    return 0;
}
