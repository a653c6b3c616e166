#include "containers.h"

#include <algorithm>
#include <array>

#include "dsk.h"
#include "hfe.h"
#include "imd.h"
#include "teledisk.h"
#include "writer.h"

namespace disk {

namespace {

// A raw disk: the shape's raw view and nothing else.
void raw_frame(const disk_shape& shape, const unsigned char* raw, std::vector<unsigned char>& out, std::string_view)
{
    const std::size_t n = static_cast<std::size_t>(shape.raw_bytes());
    if (raw)
        out.insert(out.end(), raw, raw + n);
    else
        out.insert(out.end(), n, blank_byte);
}

// The table. D88, whose header has no mark, is the last row that reads: it takes what no row
// before it recognises.
constexpr container rows[] = {
    {"d88", sector_header_bytes, is_d88_image, d88_header, shape_matches, shape_resembles, d88_place, d88_put_marks, write_frame, d88_disks,
     nullptr, nullptr, ".d88 .d77"},
    {"raw", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, raw_frame, nullptr},
    // The containers that are decoded into a store (store.h), told by their marks.
    {"imd", 0, imd_recognise, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, imd_decode, imd_encode, ".imd"},
    {"td0", 0, td0_recognise, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, td0_decode, nullptr, ".td0"},
    {"dsk", 0, dsk_recognise, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dsk_decode, dsk_encode, ".dsk"},
    {"hfe", 0, hfe_recognise, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hfe_decode, hfe_encode, ".hfe"},
};

// The last row that reads, and how many read: with one, no file's bytes need looking at. Found
// when the program starts, not by the compiler: a function's address is no constant where the
// sanitizers instrument the code.
const container* const last_reader = [] {
    const container* last = nullptr;
    for (const container& c : rows)
        if (c.place) last = &c;
    return last;
}();
const int readers = static_cast<int>(std::count_if(std::begin(rows), std::end(rows), [](const container& c) { return c.place != nullptr; }));

// The most bytes of a file's start that a row recognises it by.
constexpr std::size_t mark_bytes = 4096;

}  // namespace

const std::span<const container> containers{rows};
const container& d88_container = rows[0];
const container& raw_container = rows[1];

const container& container_of(const unsigned char* bytes, std::size_t size)
{
    if (readers > 1)
        for (const container& c : rows)
            if (c.place && &c != last_reader && c.recognise && c.recognise(bytes, size)) return c;
    return *last_reader;
}

const container& container_of(std::size_t file, const byte_reader& read)
{
    if (readers == 1) return *last_reader;
    std::array<unsigned char, mark_bytes> start;
    const std::size_t n = read(0, start.data(), file ? std::min(file, start.size()) : start.size());
    return container_of(start.data(), n);
}

}  // namespace disk
