#include "reader.h"

#include <algorithm>

namespace disk {

std::vector<track_pair> overlapping_tracks(const std::array<std::uint32_t, track_table_entries>& table, long end)
{
    struct track {
        std::uint32_t start;
        int number;
        bool operator<(const track& other) const
        {
            return start != other.start ? start < other.start : number < other.number;
        }
    };
    std::array<track, tracks> listed;
    int n = 0;
    for (int t = 0; t < tracks; ++t)
        if (const std::uint32_t entry = table[t * 2]; !track_in_header(entry) && !track_past(entry, end))
            listed[n++] = {entry, t};
    // Tracks are all of one length: in start order, a track overlaps those that follow it until
    // one starts a whole track further on.
    std::sort(listed.begin(), listed.begin() + n);
    std::vector<track_pair> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n && listed[j].start - listed[i].start < track_bytes; ++j) {
            const int a = listed[i].number, b = listed[j].number;
            if (a >= system_tracks || b >= system_tracks) pairs.push_back({std::min(a, b), std::max(a, b)});
        }
    return pairs;
}

bool track_table_sound(const std::array<std::uint32_t, track_table_entries>& table)
{
    for (int t = system_tracks; t < tracks; ++t)
        if (!track_inside(table[t * 2])) return false;
    return overlapping_tracks(table).empty();
}

unsigned header_faults(const unsigned char* bytes, std::uint32_t entry, int i, int track)
{
    const unsigned char* head = record_header(bytes, entry, i);
    unsigned faults = 0;
    if (head[head_c] != track) faults |= wrong_cylinder;
    if (head[head_h] != 0) faults |= wrong_head;
    if (head[head_n] != size_code) faults |= wrong_size_code;
    if (header_field2(head, head_count) != sectors_per_track) faults |= wrong_count;
    if (header_field2(head, head_size) != sector_bytes) faults |= wrong_data_size;
    if (head[head_deleted] != 0) faults |= deleted_data;
    if (head[head_status] != 0) faults |= error_status;
    return faults;
}

bool record_sound(const unsigned char* bytes, std::uint32_t entry, int i)
{
    return (header_faults(bytes, entry, i, 0) & unreadable_record) == 0;
}

int record_sector(const unsigned char* bytes, std::uint32_t entry, int i)
{
    return record_header(bytes, entry, i)[head_r];
}

track_numbers number_records(const unsigned char* bytes, std::uint32_t entry)
{
    track_numbers numbers{};
    numbers.record.fill(-1);
    for (int i = 0; i < sectors_per_track; ++i) {
        const int r = record_sector(bytes, entry, i);
        if (r < 1 || r > sectors_per_track)
            numbers.out_of_range |= 1u << i;
        else if (numbers.record[r - 1] >= 0)
            numbers.repeated |= 1u << i;
        else
            numbers.record[r - 1] = i;
    }
    return numbers;
}

bool track_sound(const unsigned char* bytes, std::uint32_t entry, std::uint32_t (&at)[sectors_per_track])
{
    for (int i = 0; i < sectors_per_track; ++i)
        if (!record_sound(bytes, entry, i)) return false;
    const track_numbers numbers = number_records(bytes, entry);
    if (numbers.out_of_range || numbers.repeated) return false;
    // 16 records, no number outside 1-16 and none twice: every number is there once.
    for (int r = 0; r < sectors_per_track; ++r)
        at[r] = static_cast<std::uint32_t>(sector_data(entry, numbers.record[r] + 1));
    return true;
}

namespace {

// The checks of open_image on `bytes`, filling in `table` and, unless it is null, where each
// sector's data lies.
bool index(const unsigned char* bytes, std::size_t size, std::array<std::uint32_t, track_table_entries>& table,
           std::uint32_t* sector_at)
{
    if (size < static_cast<std::size_t>(image_bytes)) return false;
    for (int i = 0; i < track_table_entries; ++i) table[i] = track_entry(bytes, i);
    if (!track_table_sound(table)) return false;
    if (sector_at) std::fill_n(sector_at, tracks * sectors_per_track, 0);
    for (int t = 0; t < tracks; ++t) {
        const std::uint32_t entry = table[t * 2];
        std::uint32_t at[sectors_per_track];
        if (t < system_tracks) {
            if (!track_inside(entry)) continue;
            if (!track_sound(bytes, entry, at))
                for (int r = 1; r <= sectors_per_track; ++r) at[r - 1] = static_cast<std::uint32_t>(sector_data(entry, r));
        } else if (!track_sound(bytes, entry, at)) {
            return false;
        }
        if (sector_at) std::copy(std::begin(at), std::end(at), sector_at + disk_order({t, 0, 1}));
    }
    return true;
}

}  // namespace

bool open_image(image& im, std::size_t size)
{
    return index(im.bytes.data(), size, im.track_table, im.sector_at.data());
}

bool is_image(const unsigned char* bytes, std::size_t size)
{
    std::array<std::uint32_t, track_table_entries> table;
    return index(bytes, size, table, nullptr);
}

}  // namespace disk
