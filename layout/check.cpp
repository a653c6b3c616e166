#include "check.h"

#include <algorithm>
#include <array>

#include "directory.h"

namespace disk {

namespace {

using problems = std::vector<problem>;

// Where a track-table entry puts its track in a file whose first `end` bytes hold the image.
enum class placed { missing, in_header, past_end, whole };

placed place(std::uint32_t entry, long end)
{
    if (entry == 0) return placed::missing;
    if (track_in_header(entry)) return placed::in_header;
    if (track_past(entry, end)) return placed::past_end;
    return placed::whole;
}

void check_file(const image& im, std::size_t size, problems& out)
{
    if (size < static_cast<std::size_t>(image_bytes))
        out.push_back({.kind = problem_kind::file_short, .offset = static_cast<long>(size),
                       .value = static_cast<long>(size), .expected = image_bytes});
    if (size > static_cast<std::size_t>(image_bytes))
        out.push_back({.kind = problem_kind::file_long, .offset = image_bytes,
                       .value = static_cast<long>(size - image_bytes)});
    if (size >= header_size + 4u)
        if (const std::uint32_t field = get4(im.bytes.data() + header_size); field != image_bytes)
            out.push_back({.kind = problem_kind::size_field, .offset = header_size, .value = long{field}});
}

// Checks the track-table entries that lie in the file; true for each track 0-79 that it puts
// whole inside the file past the header.
std::array<bool, tracks> check_track_table(image& im, long end, problems& out)
{
    std::array<bool, tracks> whole{};
    for (int i = 0; i < track_table_entries; ++i) {
        const long at = track_table_offset + 4L * i;
        im.track_table[i] = at + 4 <= end ? track_entry(im.bytes.data(), i) : 0;
        if (at + 4 > end) continue;
        const int track = i / 2, side = i % 2;
        const std::uint32_t entry = im.track_table[i];
        if (track >= tracks || side > 0) {
            if (entry != 0) out.push_back({.kind = problem_kind::track_extra, .offset = long{entry}, .track = track, .side = side});
            continue;
        }
        switch (place(entry, end)) {
        case placed::missing: out.push_back({.kind = problem_kind::track_missing, .track = track}); break;
        case placed::in_header: out.push_back({.kind = problem_kind::track_in_header, .offset = long{entry}, .track = track}); break;
        case placed::past_end:
            out.push_back({.kind = problem_kind::track_past_end, .offset = long{entry}, .track = track, .value = end});
            break;
        case placed::whole: whole[track] = true; break;
        }
    }
    for (const track_pair& pair : overlapping_tracks(im.track_table, end))
        out.push_back({.kind = problem_kind::track_overlap, .offset = long{im.track_table[pair.first * 2]},
                       .track = pair.first, .other = pair.second});
    return whole;
}

// Checks every sector header of a track that lies whole in the file, and puts the track's
// sectors into im.sector_at when they can be read.
void check_track(image& im, int track, problems& out)
{
    const std::uint32_t entry = im.track_table[track * 2];
    const unsigned char* bytes = im.bytes.data();
    auto at = [&](problem_kind kind, int i, long value) {
        return problem{.kind = kind, .offset = long{entry} + long{i} * sector_record_bytes, .track = track,
                       .record = i + 1, .sector = record_sector(bytes, entry, i), .value = value};
    };
    for (int i = 0; i < sectors_per_track; ++i) {
        const unsigned faults = header_faults(bytes, entry, i, track);
        const unsigned char* head = record_header(bytes, entry, i);
        if (faults & wrong_cylinder) out.push_back(at(problem_kind::sector_cylinder, i, head[head_c]));
        if (faults & wrong_head) out.push_back(at(problem_kind::sector_head, i, head[head_h]));
        if (faults & wrong_size_code) out.push_back(at(problem_kind::sector_size_code, i, head[head_n]));
        if (faults & wrong_count) out.push_back(at(problem_kind::sector_count, i, header_field2(head, head_count)));
        if (faults & wrong_data_size) out.push_back(at(problem_kind::sector_data_size, i, header_field2(head, head_size)));
        if (faults & deleted_data) out.push_back(at(problem_kind::sector_deleted, i, head[head_deleted]));
        if (faults & error_status) out.push_back(at(problem_kind::sector_status, i, head[head_status]));
    }
    const track_numbers numbers = number_records(bytes, entry);
    for (int i = 0; i < sectors_per_track; ++i) {
        if (numbers.out_of_range >> i & 1) out.push_back(at(problem_kind::sector_number, i, record_sector(bytes, entry, i)));
        if (numbers.repeated >> i & 1) {
            problem p = at(problem_kind::sector_repeated, i, record_sector(bytes, entry, i));
            p.other = numbers.record[p.sector - 1] + 1;
            out.push_back(p);
        }
    }
    for (int r = 0; r < sectors_per_track; ++r)
        if (numbers.record[r] < 0) out.push_back({.kind = problem_kind::sector_missing, .track = track, .sector = r + 1});

    std::uint32_t data[sectors_per_track];
    if (track_sound(bytes, entry, data)) std::copy(std::begin(data), std::end(data), im.sector_at.begin() + disk_order({track, 0, 1}));
}

void check_entries(const image& im, problems& out)
{
    std::array<int, blocks> owner;
    owner.fill(-1);
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = entry(im, i);
        const long offset = e - im.bytes.data();
        const int user = e[entry_user];
        if (user == free_entry) continue;
        if (user >= users) {
            out.push_back({.kind = problem_kind::entry_user, .offset = offset, .entry = i, .value = user});
            continue;
        }
        for (int j = entry_name; j < entry_ex; ++j)
            if (!name_byte_sound(e[j] & 0x7F)) {
                out.push_back({.kind = problem_kind::entry_name, .offset = offset, .entry = i, .other = j, .value = e[j]});
                break;
            }
        if (record_count_bad(e)) out.push_back({.kind = problem_kind::entry_record_count, .offset = offset, .entry = i, .value = e[entry_rc]});
        for (int j = 0; j < blocks_per_entry; ++j) {
            const int b = e[entry_blocks + j];
            if (block_number_bad(b)) {
                out.push_back({.kind = problem_kind::entry_block, .offset = offset, .entry = i, .block = b});
            } else if (b != 0) {
                if (owner[b] >= 0) out.push_back({.kind = problem_kind::block_twice, .entry = owner[b], .other = i, .block = b});
                else owner[b] = i;
            }
        }
    }
}

void check_files(const image& im, problems& out)
{
    for (const file& f : read_directory(im).files) {
        const entry_numbering numbering = number_entries(im, f);
        for (const number_gap& gap : numbering.gaps)
            out.push_back({.kind = problem_kind::entry_number_missing, .value = gap.first, .expected = gap.last, .file = label(f)});
        for (const number_twice& twice : numbering.repeats)
            out.push_back({.kind = problem_kind::entry_number_repeated, .entry = twice.first, .other = twice.second,
                           .value = twice.number, .file = label(f)});
        const int highest = entry_number(entry(im, f.entries.back()));
        for (int i : f.entries) {
            const unsigned char* e = entry(im, i);
            // With an RC above 128 the records, and so the blocks they need, are not known.
            if (record_count_bad(e)) continue;
            const int records = held_records(e, entry_number(e) == highest);
            if (const int listed = listed_blocks(e); listed != entry_block_count(records))
                out.push_back({.kind = problem_kind::entry_block_count, .offset = e - im.bytes.data(), .entry = i,
                               .value = listed, .expected = entry_block_count(records), .records = records});
        }
    }
}

}  // namespace

std::vector<problem> check_image(image& im, std::size_t size)
{
    const long end = static_cast<long>(std::min(size, static_cast<std::size_t>(image_bytes)));
    std::fill(im.bytes.begin() + end, im.bytes.end(), 0);
    im.sector_at.fill(0);
    problems out;
    check_file(im, size, out);
    const std::array<bool, tracks> whole = check_track_table(im, end, out);
    for (int t = 0; t < tracks; ++t)
        if (whole[t]) check_track(im, t, out);
    bool directory = true;
    for (int s = 0; s < directory_sectors; ++s) directory &= sector(im, {directory_track, 0, block_start(0).sector + s}) != nullptr;
    if (directory) {
        check_entries(im, out);
        check_files(im, out);
    }
    return out;
}

}  // namespace disk
