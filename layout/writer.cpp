#include "writer.h"

#include <algorithm>

#include "directory.h"
#include "disk.h"
#include "reader.h"

namespace disk {

namespace {

// The frame position of the first sector of physical track k: after the header and every track
// before it.
std::int64_t frame_track_start(const disk_shape& shape, int k)
{
    std::int64_t at = header_bytes;
    for (int j = 0; j < k; ++j) at += track_image_bytes(shape.layout(j));
    return at;
}

}  // namespace

namespace {

// The frame's header: the title, NUL-padded, the shape's media byte, the image's length and
// the track table, into the header_bytes at `to`.
void frame_header(const disk_shape& shape, std::string_view title, unsigned char* to)
{
    title = title.substr(0, title_bytes);
    std::fill_n(to, header_bytes, 0);
    std::copy(title.begin(), title.end(), to);
    to[header_media] = shape.media;
    const auto le4 = [](std::uint32_t value, unsigned char* p) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> 8 * i & 0xFF);
    };
    le4(static_cast<std::uint32_t>(frame_length(shape)), to + header_size);
    std::int64_t at = header_bytes;
    for (int i = 0; i < track_table_entries; ++i) {
        const int cylinder = i / 2, head = i % 2;
        if (cylinder >= shape.cylinders || head >= shape.heads) continue;
        le4(static_cast<std::uint32_t>(at), to + track_table_offset + 4 * i);
        at += track_image_bytes(shape.layout(cylinder * shape.heads + head));
    }
}

// The 16-byte header of the r-th sector (1 first) of physical track k, into `to`: numbered and
// given its head byte as the shape's side says.
void frame_sector_header(const disk_shape& shape, int k, int r, unsigned char* to)
{
    const track_layout& t = shape.layout(k);
    std::fill_n(to, sector_header_bytes, 0);
    to[0] = static_cast<unsigned char>(k / shape.heads);
    to[1] = static_cast<unsigned char>(shape.head_byte(k));
    to[2] = static_cast<unsigned char>(shape.first_number(k) + r - 1);
    to[3] = static_cast<unsigned char>(size_code_of(t.bytes));
    to[4] = static_cast<unsigned char>(t.sectors & 0xFF);
    to[5] = static_cast<unsigned char>(t.sectors >> 8 & 0xFF);
    to[6] = t.density == recording::fm ? density_fm : 0;
    to[14] = static_cast<unsigned char>(t.bytes & 0xFF);
    to[15] = static_cast<unsigned char>(t.bytes >> 8 & 0xFF);
}

std::size_t sector_count(const disk_shape& shape)
{
    std::size_t n = 0;
    for (int k = 0; k < shape.track_count(); ++k) n += static_cast<std::size_t>(shape.layout(k).sectors);
    return n;
}

}  // namespace

namespace {

// write_frame, a disk whose every data byte is `blank` where `raw` is null.
void frame_of_disk(const disk_shape& shape, const unsigned char* raw, unsigned char blank, std::vector<unsigned char>& out,
                   std::string_view title)
{
    const std::size_t length = static_cast<std::size_t>(frame_length(shape));
    // The whole frame's room at once, then each part written where it goes.
    const std::size_t base = out.size();
    out.resize(base + length);
    unsigned char* to = out.data() + base;
    frame_header(shape, title, to);
    to += header_bytes;
    for (int k = 0; k < shape.track_count(); ++k) {
        const track_layout& t = shape.layout(k);
        for (int r = 1; r <= t.sectors; ++r) {
            frame_sector_header(shape, k, r, to);
            to += sector_header_bytes;
            if (raw) {
                std::copy_n(raw, t.bytes, to);
                raw += t.bytes;
            } else {
                std::fill_n(to, t.bytes, blank);
            }
            to += t.bytes;
        }
        // The fill after the first tracks is no track's.
        if (raw && k == shape.first_tracks - 1) raw += shape.fill;
    }
}

}  // namespace

void write_frame(const disk_shape& shape, const unsigned char* raw, std::vector<unsigned char>& out, std::string_view title)
{
    frame_of_disk(shape, raw, blank_byte, out, title);
}

void write_blank_frame(const disk_shape& shape, unsigned char blank, std::vector<unsigned char>& out)
{
    frame_of_disk(shape, nullptr, blank, out, {});
}

void frame_pieces(const disk_shape& shape, const unsigned char* raw, bool with_fill, frame_in_pieces& out)
{
    out.heads.assign(header_bytes + sector_count(shape) * sector_header_bytes, 0);
    out.pieces.clear();
    out.pieces.reserve(1 + 2 * sector_count(shape));
    unsigned char* head = out.heads.data();
    frame_header(shape, {}, head);
    // The header and each sector's header lie back to back in `heads`: the header and the
    // first sector's header are one piece.
    const unsigned char* piece = head;
    head += header_bytes;
    for (int k = 0; k < shape.track_count(); ++k) {
        const track_layout& t = shape.layout(k);
        for (int r = 1; r <= t.sectors; ++r) {
            frame_sector_header(shape, k, r, head);
            head += sector_header_bytes;
            out.pieces.emplace_back(piece, static_cast<std::size_t>(head - piece));
            out.pieces.emplace_back(raw, static_cast<std::size_t>(t.bytes));
            raw += t.bytes;
            piece = head;
        }
        if (with_fill && k == shape.first_tracks - 1) raw += shape.fill;
    }
}

void copy_to_frame(const disk_shape& shape, unsigned char* frame, std::int64_t offset, const unsigned char* data,
                   std::size_t size)
{
    while (size > 0) {
        const int k = shape.track_at(offset);
        if (k < 0 || k >= shape.track_count()) return;
        const track_layout& t = shape.layout(k);
        const std::int64_t in_track = offset - shape.track_start(k);
        const std::int64_t sector = in_track / t.bytes, within = in_track % t.bytes;
        const std::size_t n = std::min(size, static_cast<std::size_t>(t.bytes - within));
        const std::int64_t at = frame_track_start(shape, k) + sector * (sector_header_bytes + t.bytes) + sector_header_bytes + within;
        std::copy_n(data, n, frame + at);
        data += n;
        size -= n;
        offset += static_cast<std::int64_t>(n);
    }
}

void fill_label(unsigned char* e)
{
    std::fill_n(e, entry_bytes, 0);
    e[entry_user] = label_entry;
    std::copy_n(unlabelled, name_bytes + ext_bytes, e + entry_name);
    e[entry_ex] = label_exists;
}

}  // namespace disk
