#include "writer.h"

#include "disk.h"
#include "reader.h"

namespace disk {

namespace {

inline void put(int byte, std::FILE* out) { putc_unlocked(byte, out); }

long track_image_bytes(const track_layout& t) { return long{t.sectors} * (sector_header_bytes + t.bytes); }

}  // namespace

long frame_length(const disk_shape& shape)
{
    long length = header_bytes;
    for (int k = 0; k < shape.track_count(); ++k) length += track_image_bytes(shape.layout(k));
    return length;
}

void write_frame(const disk_shape& shape, const unsigned char* raw, std::FILE* out, std::string_view title)
{
    title = title.substr(0, title_bytes);
    for (std::size_t i = 0; i < static_cast<std::size_t>(header_media); ++i)
        put(i < title.size() ? static_cast<unsigned char>(title[i]) : 0, out);
    put(shape.media, out);
    fput4(static_cast<std::uint32_t>(frame_length(shape)), out);
    long at = header_bytes;
    for (int i = 0; i < track_table_entries; ++i) {
        const int cylinder = i / 2, head = i % 2;
        if (cylinder >= shape.cylinders || head >= shape.heads) {
            fput4(0, out);
            continue;
        }
        fput4(static_cast<std::uint32_t>(at), out);
        at += track_image_bytes(shape.layout(cylinder * shape.heads + head));
    }
    for (int k = 0; k < shape.track_count(); ++k) {
        const track_layout& t = shape.layout(k);
        const int cylinder = k / shape.heads, head = k % shape.heads;
        for (int r = 1; r <= t.sectors; ++r) {
            put(cylinder, out);
            put(head, out);
            put(r, out);
            put(size_code_of(t.bytes), out);
            fput2(static_cast<unsigned>(t.sectors), out);
            put(t.density == recording::fm ? density_fm : 0, out);
            for (int b = 0; b < 7; ++b) put(0, out);
            fput2(static_cast<unsigned>(t.bytes), out);
            std::fwrite(raw, 1, static_cast<std::size_t>(t.bytes), out);
            raw += t.bytes;
        }
    }
}

}  // namespace disk
