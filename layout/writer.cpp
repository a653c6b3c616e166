#include "writer.h"

#include <algorithm>

#include "directory.h"
#include "disk.h"
#include "files.h"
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
        // The fill after the first tracks is no track's.
        if (k == shape.first_tracks - 1) raw += shape.fill;
    }
}

blank_status blank_disk(const format& f, const char* boot, std::vector<unsigned char>& raw)
{
    raw.assign(static_cast<std::size_t>(f.shape.raw_bytes()), blank_byte);
    if (!boot) {
        put_label(f, raw);
        return blank_status::ok;
    }
    // Read over the blank bytes, one more than the system area holds to tell a file that does
    // not fit; a format's file area follows its system area, so the raw disk has room for it.
    // The fill after system tracks of their own is the end of the system area, and no track
    // holds it.
    const std::size_t room = static_cast<std::size_t>(system_area_bytes(f) - f.shape.fill);
    const read_result r = read_file(boot, raw.data(), room + 1);
    if (r.status == read_status::cannot_open) return blank_status::cannot_open;
    if (r.status == read_status::cannot_read) return blank_status::cannot_read;
    if (r.size > room) return blank_status::system_full;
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
