// D88 images of any shape for tests, made and taken apart here rather than by the code under
// test: a raw disk framed track by track, and the raw view of an image (its sectors' data,
// tracks in track-table order, each track's sectors by sector number).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "support.h"

namespace test {

// One physical track: `sectors` sectors, numbered as its side's are, each of `bytes` data bytes.
struct track_shape {
    int sectors = 0, bytes = 0;
    bool fm = false;
};

// The physical disk: cylinders × heads tracks, all `track` but the first `first_tracks` (cylinder
// 0 head 0 on), which are `first`. Its raw disk holds the tracks' data in order, with `fill`
// bytes that no track holds after the first tracks. The sectors of a track on side h are
// numbered numbers[h] on, their headers carrying the head byte head_bytes[h].
struct d88_shape {
    int cylinders = 0, heads = 0;
    track_shape track, first;
    unsigned char media = 0;
    int first_tracks = 1;
    long fill = 0;
    std::array<int, 2> numbers{1, 1};
    std::array<int, 2> head_bytes{0, 1};

    int track_count() const { return cylinders * heads; }
    const track_shape& layout(int k) const { return k < first_tracks ? first : track; }
    long track_data(int k) const { return long{layout(k).sectors} * layout(k).bytes; }
    // The raw disk's bytes before track k.
    long raw_start(int k) const
    {
        long n = k > first_tracks - 1 ? fill : 0;
        for (int j = 0; j < k; ++j) n += track_data(j);
        return n;
    }
    long raw_bytes() const { return raw_start(track_count()); }
};

namespace d88 {

inline constexpr int header_bytes = 688, table_offset = 32, table_entries = 164, sector_header = 16;

inline void put2(bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<unsigned char>(v & 0xFF);
    b[at + 1] = static_cast<unsigned char>(v >> 8 & 0xFF);
}
inline void put4(bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i) & 0xFF);
}
inline unsigned get2(const bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
inline std::uint32_t get4(const bytes& b, std::size_t at)
{
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

inline int size_code(int bytes)
{
    int n = 0;
    while (128 << n < bytes) ++n;
    return n;
}

// The sector held by record `place` of track k of n sectors when shuffled, 1 to n: a stride
// coprime to n, started at a point that moves with the track, so that no two tracks agree and
// no track (of three sectors or more) is in order.
inline int shuffled_sector(int n, int k, int place)
{
    int stride = 2;
    while (std::gcd(stride, n) != 1 || (n > 2 && stride % n == 1)) ++stride;
    return (place * stride + k) % n + 1;
}

}  // namespace d88

// How a framed image lays out its parts. in_order: tracks one after another in track-table order,
// each its sectors 1 to n, as a program writes a fresh image. shuffled: the tracks in the file in
// the reverse of that order (the track table says where each is) and each track's sectors out of
// order.
enum class placement { in_order, shuffled };

// A D88 image of `shape` holding `raw` (exactly shape.raw_bytes() long, its tracks in track-table
// order, the fill after the first tracks left out of the image): the header (no title, not write-protected, the media byte, the image's length), the
// track table, the tracks; each sector header C H R N (the side's head byte, the sector's number
// counted from the side's first), the track's sector count, 0x40 for FM, no deleted mark,
// status 0, the data size.
inline bytes frame_raw(const d88_shape& shape, const bytes& raw, placement how = placement::shuffled)
{
    using namespace d88;
    if (static_cast<long>(raw.size()) != shape.raw_bytes()) throw std::invalid_argument("raw disk of the wrong length");
    long length = header_bytes;
    for (int k = 0; k < shape.track_count(); ++k)
        length += long{shape.layout(k).sectors} * (sector_header + shape.layout(k).bytes);
    bytes image(static_cast<std::size_t>(length), 0);
    image[27] = shape.media;
    put4(image, 28, static_cast<std::uint32_t>(length));

    std::vector<long> raw_start(shape.track_count() + 1, 0);
    for (int k = 0; k <= shape.track_count(); ++k) raw_start[k] = shape.raw_start(k);
    long at = header_bytes;
    for (int step = 0; step < shape.track_count(); ++step) {
        const int k = how == placement::shuffled ? shape.track_count() - 1 - step : step;
        const int cylinder = k / shape.heads, head = k % shape.heads;
        const track_shape& t = shape.layout(k);
        put4(image, table_offset + 4 * (cylinder * 2 + head), static_cast<std::uint32_t>(at));
        for (int place = 0; place < t.sectors; ++place) {
            const int r = how == placement::shuffled ? shuffled_sector(t.sectors, k, place) : place + 1;
            image[at] = static_cast<unsigned char>(cylinder);
            image[at + 1] = static_cast<unsigned char>(shape.head_bytes[head]);
            image[at + 2] = static_cast<unsigned char>(shape.numbers[head] + r - 1);
            image[at + 3] = static_cast<unsigned char>(size_code(t.bytes));
            put2(image, at + 4, static_cast<unsigned>(t.sectors));
            image[at + 6] = t.fm ? 0x40 : 0x00;
            put2(image, at + 14, static_cast<unsigned>(t.bytes));
            const auto from = raw.begin() + raw_start[k] + long{r - 1} * t.bytes;
            std::copy(from, from + t.bytes, image.begin() + at + sector_header);
            at += sector_header + t.bytes;
        }
    }
    return image;
}

// Calls `visit(track_index, record_offset, data_bytes)` for every sector record of every track
// the table lists, tracks in table order, records in file order.
template <class Visit>
void each_record(const bytes& image, Visit visit)
{
    using namespace d88;
    for (int i = 0; i < table_entries; ++i) {
        const std::uint32_t start = get4(image, table_offset + 4 * i);
        if (start == 0) continue;
        const unsigned count = get2(image, start + 4);
        long at = start;
        for (unsigned s = 0; s < count; ++s) {
            const unsigned size = get2(image, at + 14);
            visit(i, at, static_cast<int>(size));
            at += sector_header + size;
        }
    }
}

// The raw view of an image: every track the table lists, in table order, its sectors by number
// (the tracks' sectors back to back: the raw disk of a shape without fill).
inline bytes raw_view(const bytes& image)
{
    struct record {
        int track, number;
        long at;
        int size;
    };
    std::vector<record> records;
    each_record(image, [&](int track, long at, int size) { records.push_back({track, image.at(at + 2), at, size}); });
    std::stable_sort(records.begin(), records.end(), [](const record& a, const record& b) {
        return a.track != b.track ? a.track < b.track : a.number < b.number;
    });
    bytes raw;
    for (const record& r : records) {
        const auto from = image.begin() + r.at + d88::sector_header;
        raw.insert(raw.end(), from, from + r.size);
    }
    return raw;
}

// The raw disk of `shape` whose tracks' sectors back to back are `tracks`: the fill put in after
// the first tracks, as `fill_byte`.
inline bytes with_fill(const d88_shape& shape, const bytes& tracks, unsigned char fill_byte = 0xFF)
{
    bytes raw = tracks;
    const long lead = shape.raw_start(shape.first_tracks) - shape.fill;
    raw.insert(raw.begin() + lead, static_cast<std::size_t>(shape.fill), fill_byte);
    return raw;
}

// A raw disk of `shape` without its fill: its tracks' sectors back to back, as raw_view gives them.
inline bytes without_fill(const d88_shape& shape, bytes raw)
{
    const long lead = shape.raw_start(shape.first_tracks) - shape.fill;
    raw.erase(raw.begin() + lead, raw.begin() + lead + shape.fill);
    return raw;
}

// The image with the data of every sector zeroed: its header, track table, sector headers and
// the place of every record, all a program that only writes sector data must leave as they were.
inline bytes frame_only(bytes image)
{
    each_record(image, [&](int, long at, int size) {
        std::fill_n(image.begin() + at + d88::sector_header, size, 0);
    });
    return image;
}

}  // namespace test
