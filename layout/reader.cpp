#include "reader.h"

#include <algorithm>

namespace disk {

bool track_table_sound(const std::array<std::uint32_t, track_table_entries>& table)
{
    struct track {
        std::uint32_t start;
        bool data;
        bool operator<(const track& other) const { return start < other.start; }
    };
    std::array<track, tracks> listed;
    int n = 0;
    for (int t = 0; t < tracks; ++t) {
        const std::uint32_t entry = table[t * 2];
        if (track_inside(entry))
            listed[n++] = {entry, t >= system_tracks};
        else if (t >= system_tracks)
            return false;
    }
    // Tracks are all of one length, so any overlap shows between neighbours in start order.
    // System tracks are never written, so how they lie among themselves is no matter.
    std::sort(listed.begin(), listed.begin() + n);
    for (int i = 1; i < n; ++i)
        if ((listed[i].data || listed[i - 1].data) && listed[i].start - listed[i - 1].start < track_bytes)
            return false;
    return true;
}

bool record_sound(const unsigned char* bytes, std::uint32_t entry, int i)
{
    const unsigned char* head = bytes + entry + long{i} * sector_record_bytes;
    return head[head_n] == size_code && (head[head_size] | head[head_size + 1] << 8) == sector_bytes;
}

int record_sector(const unsigned char* bytes, std::uint32_t entry, int i)
{
    return bytes[entry + long{i} * sector_record_bytes + head_r];
}

bool track_sound(const unsigned char* bytes, std::uint32_t entry, std::uint32_t (&at)[sectors_per_track])
{
    bool seen[sectors_per_track + 1] = {};
    for (int i = 0; i < sectors_per_track; ++i) {
        const int r = record_sector(bytes, entry, i);
        if (!record_sound(bytes, entry, i) || r < 1 || r > sectors_per_track || seen[r]) return false;
        seen[r] = true;
        at[r - 1] = static_cast<std::uint32_t>(sector_data(entry, i + 1));
    }
    return true;
}

bool open_image(image& im, std::size_t size)
{
    if (size < static_cast<std::size_t>(image_bytes)) return false;
    for (int i = 0; i < track_table_entries; ++i) im.track_table[i] = track_entry(im.bytes.data(), i);
    if (!track_table_sound(im.track_table)) return false;
    im.sector_at.fill(0);
    for (int t = 0; t < tracks; ++t) {
        const std::uint32_t entry = im.track_table[t * 2];
        std::uint32_t at[sectors_per_track];
        if (t < system_tracks) {
            if (!track_inside(entry)) continue;
            if (!track_sound(im.bytes.data(), entry, at))
                for (int r = 1; r <= sectors_per_track; ++r) at[r - 1] = static_cast<std::uint32_t>(sector_data(entry, r));
        } else if (!track_sound(im.bytes.data(), entry, at)) {
            return false;
        }
        std::copy(std::begin(at), std::end(at), im.sector_at.begin() + disk_order({t, 0, 1}));
    }
    return true;
}

}  // namespace disk
