#include "writer.h"

#include <algorithm>

#include "directory.h"
#include "disk.h"
#include "reader.h"

namespace disk {

namespace {

inline void put(int byte, std::vector<unsigned char>& out) { out.push_back(static_cast<unsigned char>(byte)); }

std::int64_t track_image_bytes(const track_layout& t) { return std::int64_t{t.sectors} * (sector_header_bytes + t.bytes); }

}  // namespace

std::int64_t frame_length(const disk_shape& shape)
{
    std::int64_t length = header_bytes;
    for (int k = 0; k < shape.track_count(); ++k) length += track_image_bytes(shape.layout(k));
    return length;
}

void write_frame(const disk_shape& shape, const unsigned char* raw, std::vector<unsigned char>& out, std::string_view title)
{
    out.reserve(out.size() + static_cast<std::size_t>(frame_length(shape)));
    title = title.substr(0, title_bytes);
    for (std::size_t i = 0; i < static_cast<std::size_t>(header_media); ++i)
        put(i < title.size() ? static_cast<unsigned char>(title[i]) : 0, out);
    put(shape.media, out);
    put4(static_cast<std::uint32_t>(frame_length(shape)), out);
    std::int64_t at = header_bytes;
    for (int i = 0; i < track_table_entries; ++i) {
        const int cylinder = i / 2, head = i % 2;
        if (cylinder >= shape.cylinders || head >= shape.heads) {
            put4(0, out);
            continue;
        }
        put4(static_cast<std::uint32_t>(at), out);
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
            put2(static_cast<unsigned>(t.sectors), out);
            put(t.density == recording::fm ? density_fm : 0, out);
            for (int b = 0; b < 7; ++b) put(0, out);
            put2(static_cast<unsigned>(t.bytes), out);
            out.insert(out.end(), raw, raw + t.bytes);
            raw += t.bytes;
        }
        // The fill after the first tracks is no track's.
        if (k == shape.first_tracks - 1) raw += shape.fill;
    }
}

blank_status blank_disk(const format& f, const unsigned char* boot, std::size_t boot_size, std::vector<unsigned char>& raw)
{
    if (boot && boot_size > boot_room(f)) return blank_status::system_full;
    raw.assign(static_cast<std::size_t>(f.shape.raw_bytes()), blank_byte);
    // Over the blank bytes: a format's file area follows its system area, so the raw disk has
    // room for it.
    if (boot) std::copy_n(boot, boot_size, raw.begin());
    put_label(f, raw);
    return blank_status::ok;
}

void put_label(const format& f, std::vector<unsigned char>& raw)
{
    if (f.os != os_kind::cpm3) return;
    // The first directory entry, at the start of the file area's first logical sector.
    unsigned char* e = raw.data() + f.sector_offset(f.system_sectors);
    std::fill_n(e, entry_bytes, 0);
    e[entry_user] = label_entry;
    std::copy_n(unlabelled, name_bytes + ext_bytes, e + entry_name);
    e[entry_ex] = label_exists;
}

}  // namespace disk
