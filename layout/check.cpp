#include "check.h"

#include <algorithm>
#include <array>

#include "directory.h"

namespace disk {

namespace {

using problems = std::vector<problem>;

// Where a track-table entry puts its track in a file whose first `end` bytes hold the image.
enum class placed { missing, in_header, past_end, whole };

// The most problems listed for the sector headers of one track; more than any track of 16 or
// fewer sectors can have.
constexpr std::int64_t track_lines = 256;

// Whether tracks are named with their side: on a two-sided shape, and without a shape.
bool sided(const format& f) { return f.shape.known() ? f.shape.heads > 1 : true; }

problem about_track(problem_kind kind, int index, bool sided)
{
    return {.kind = kind, .track = index / 2, .side = index % 2, .sided = sided};
}

void check_file(const image& im, std::size_t size, const format& f, problems& out)
{
    const std::int64_t file = static_cast<std::int64_t>(size);
    const bool has_field = size >= static_cast<std::size_t>(header_size + 4);
    const std::int64_t field = has_field ? std::int64_t{get4(im.bytes.data() + header_size)} : 0;
    // The image's length: fixed by the format, or what its size field says, when it can.
    std::int64_t length = f.fixed_length;
    if (!length) length = !has_field ? header_bytes : field > track_table_offset ? field : file;
    if (file < length)
        out.push_back({.kind = problem_kind::file_short, .offset = file, .value = file, .expected = length});
    if (file > length)
        out.push_back({.kind = problem_kind::file_long, .offset = length, .value = file - length});
    if (has_field && field != length)
        out.push_back({.kind = problem_kind::size_field, .offset = header_size, .value = field, .expected = length});
}

// The tracks the checker looks into: the table index of each track of the image it reads
// (the shape's, or every track listed without one), and where each lies.
struct table_view {
    std::vector<int> index;                  // by track of the view; -1: not in the table
    std::vector<std::array<std::uint32_t, 2>> extent;
    std::vector<bool> file_area;
    std::vector<bool> own;  // read as its headers say (other_layout), not as the shape's layout
    // Each track read as its headers say (without a shape, or own), its records read once for
    // the table and the sector checks alike.
    std::vector<std::vector<sector_ref>> records;
};

// Checks the track-table entries that lie in the file. `missing`: without a shape, the indices
// of the tracks of the file area that the image lacks.
table_view check_track_table(image& im, std::int64_t end, const format& f, const std::vector<int>& missing, problems& out)
{
    const unsigned char* bytes = im.bytes.data();
    frame fr = frame_of(bytes, im.size, f);
    fr.end = end;
    const disk_shape& shape = f.shape;
    const bool named_sides = sided(f);
    table_view view;
    if (shape.known()) {
        view.index.assign(shape.track_count(), -1);
        view.extent.assign(shape.track_count(), {0, 0});
        view.file_area = file_area_tracks(f);
        view.own.assign(shape.track_count(), false);
        view.records.assign(static_cast<std::size_t>(shape.track_count()), {});
    }
    // Whether the disk lacks track-table index i: a track of the shape, or, without one, a
    // track of the file area.
    auto needed = [&](int i, int k) {
        return k >= 0 || std::find(missing.begin(), missing.end(), i) != missing.end();
    };
    im.track_table.fill(0);
    for (int i = 0; i < track_table_entries; ++i) {
        const std::int64_t at = track_table_offset + 4L * i;
        const int k = shape.known() ? shape_track(shape, i) : -1;
        if (i >= fr.table_entries || at + 4 > end) {
            if (needed(i, k) && i >= fr.table_entries && at + 4 <= end)
                out.push_back(about_track(problem_kind::track_missing, i, named_sides));
            continue;
        }
        const std::uint32_t entry = get4(bytes + at);
        im.track_table[i] = entry;
        if (shape.known() && k < 0) {
            if (entry != 0) {
                problem p = about_track(problem_kind::track_extra, i, named_sides);
                p.offset = std::int64_t{entry};
                out.push_back(p);
            }
            continue;
        }
        placed where = placed::whole;
        std::array<std::uint32_t, 2> extent{entry, entry};
        if (entry == 0 || (fr.size_field && std::int64_t{entry} == fr.size_field)) {
            where = placed::missing;
        } else if (std::int64_t{entry} < track_table_offset + 4L * fr.table_entries) {
            where = placed::in_header;
        } else if (shape.known() &&
                   (view.file_area[k] || !other_layout(bytes, read_track(bytes, entry, end, nullptr), shape.layout(k)))) {
            // A track of the shape: its records one after another, each as long as the layout
            // says (outside the file area, unless its headers make it a track of another layout).
            const std::int64_t stop = std::int64_t{entry} + shape.layout(k).sectors * std::int64_t{sector_header_bytes + shape.layout(k).bytes};
            if (stop > end) where = placed::past_end;
            extent[1] = static_cast<std::uint32_t>(std::min(stop, end));
        } else {
            // Any other track, as its headers say.
            track_read t = read_track(bytes, entry, end, nullptr);
            if (!t.whole) where = placed::past_end;
            extent[1] = t.stop;
            if (shape.known()) view.own[k] = true;
            if (where == placed::whole) {
                if (shape.known())
                    view.records[k] = std::move(t.sectors);
                else
                    view.records.push_back(std::move(t.sectors));
            }
        }
        problem p = about_track(problem_kind::track_missing, i, named_sides);
        switch (where) {
        case placed::missing:
            if (needed(i, k)) out.push_back(p);
            break;
        case placed::in_header:
            p.kind = problem_kind::track_in_header;
            p.offset = std::int64_t{entry};
            out.push_back(p);
            break;
        case placed::past_end:
            p.kind = problem_kind::track_past_end;
            p.offset = std::int64_t{entry};
            p.value = end;
            out.push_back(p);
            break;
        case placed::whole:
            if (shape.known()) {
                view.index[k] = i;
                view.extent[k] = extent;
            } else {
                view.index.push_back(i);
                view.extent.push_back(extent);
            }
            break;
        }
    }
    if (!shape.known()) view.file_area.assign(view.index.size(), true);
    for (const track_pair& pair : overlapping_tracks(view.extent, view.file_area)) {
        const int a = view.index[pair.first], b = view.index[pair.second];
        problem p = about_track(problem_kind::track_overlap, a, named_sides);
        p.offset = std::int64_t{im.track_table[a]};
        p.other = b / 2;
        p.other_side = b % 2;
        p.value = pair.more;
        out.push_back(p);
    }
    return view;
}

// What the headers of a track say of it: the number of its first sector (with a layout), the
// head byte, and whether a head byte wrong on the whole side is reported once for the side
// rather than for each sector.
struct track_ids {
    int first = 1, head = 0;
    bool head_of_side = false;
};

// Checks every sector header of a track that lies whole in the file: against the shape's
// layout, or, for a track without a shape or of another layout (table_view::own), against
// what the headers themselves say (`records`, the track as they have it).
void check_track(const image& im, int index, const track_layout* layout, const track_ids& ids,
                 std::vector<sector_ref>&& records, bool sided, problems& out)
{
    const unsigned char* bytes = im.bytes.data();
    const std::uint32_t entry = im.track_table[index];
    // The records in their places: for a track of the shape each as long as its layout says.
    if (layout) {
        const std::int64_t stride = sector_header_bytes + layout->bytes;
        records.reserve(static_cast<std::size_t>(layout->sectors));
        for (int r = 0; r < layout->sectors; ++r) {
            const std::int64_t at = std::int64_t{entry} + r * stride;
            records.push_back({bytes[at + head_r], r, static_cast<std::uint32_t>(at + sector_header_bytes), layout->bytes});
        }
    } else {
        std::sort(records.begin(), records.end(), [](const sector_ref& a, const sector_ref& b) { return a.record < b.record; });
    }
    const int cylinder = index / 2;
    auto at = [&](problem_kind kind, const sector_ref& s, std::int64_t value, std::int64_t expected) {
        problem p = about_track(kind, index, sided);
        p.offset = std::int64_t{s.at} - sector_header_bytes;
        p.record = s.record + 1;
        p.sector = s.number;
        p.value = value;
        p.expected = expected;
        return p;
    };
    // Without a layout, a track is what its headers say: the count its first record gives (by
    // which it is read), and each sector's size.
    const int count = records.empty() ? 0 : header_count(bytes + records.front().at - sector_header_bytes);
    // A track's first lines are listed and the rest counted: a track read by its headers may
    // have 65,535 records.
    std::int64_t listed = 0, more = 0;
    auto report = [&](const problem& p) {
        if (listed < track_lines) {
            out.push_back(p);
            ++listed;
        } else {
            ++more;
        }
    };
    for (const sector_ref& s : records) {
        const unsigned char* h = bytes + s.at - sector_header_bytes;
        const track_layout own = layout ? *layout : track_layout{count, header_field2(h, head_size)};
        const unsigned faults = header_faults(h, cylinder, ids.head, own);
        if (faults & wrong_cylinder) report(at(problem_kind::sector_cylinder, s, h[head_c], cylinder));
        if ((faults & wrong_head) && !ids.head_of_side) report(at(problem_kind::sector_head, s, h[head_h], ids.head));
        if (faults & wrong_size_code) report(at(problem_kind::sector_size_code, s, h[head_n], size_code_of(own.bytes)));
        if (faults & wrong_count)
            report(at(problem_kind::sector_count, s, header_field2(h, head_count), own.sectors));
        if (faults & wrong_data_size)
            report(at(problem_kind::sector_data_size, s, header_field2(h, head_size), own.bytes));
        if (faults & deleted_data) report(at(problem_kind::sector_deleted, s, h[head_deleted], 0));
        if (faults & error_status) report(at(problem_kind::sector_status, s, h[head_status], 0));
    }
    // Numbering: with a shape, its side's numbers (1 to its sectors unless it says otherwise),
    // each once; without, each number once.
    const int lowest = layout ? ids.first : 0, highest = layout ? ids.first + layout->sectors - 1 : 255;
    std::array<int, 256> first;
    first.fill(-1);
    for (const sector_ref& s : records) {
        if (layout && (s.number < lowest || s.number > highest)) {
            problem p = at(problem_kind::sector_number, s, s.number, highest);
            p.other = lowest;
            report(p);
        } else if (first[s.number] >= 0) {
            problem p = at(problem_kind::sector_repeated, s, s.number, 0);
            p.other = first[s.number] + 1;
            report(p);
        } else {
            first[s.number] = s.record;
        }
    }
    if (layout)
        for (int r = lowest; r <= highest; ++r)
            if (first[r] < 0) {
                problem p = about_track(problem_kind::sector_missing, index, sided);
                p.sector = r;
                report(p);
            }
    if (more > 0) {
        problem p = about_track(problem_kind::sector_more, index, sided);
        p.value = more;
        out.push_back(p);
    }
}

// The tracks of the view whose sector headers are checked: every track the table places whole
// in the file; but without a shape, where a header's count may make a track of 65,535 records,
// not one that lies over a track checked before it (its overlap is reported): its records are
// that track's bytes, and checking them again for every such track would take no end of time.
std::vector<bool> tracks_to_check(const table_view& view, bool shaped)
{
    std::vector<bool> checked(view.index.size(), false);
    std::vector<std::size_t> before;
    for (std::size_t k = 0; k < view.index.size(); ++k) {
        if (view.index[k] < 0) continue;
        const std::uint32_t start = view.extent[k][0], stop = view.extent[k][1];
        checked[k] = shaped || std::none_of(before.begin(), before.end(), [&](std::size_t j) {
                         return start < view.extent[j][1] && view.extent[j][0] < stop;
                     });
        if (checked[k]) before.push_back(k);
    }
    return checked;
}

// Calls `visit(byte)` with the head byte of each sector header of the tracks checked on side
// `side` (by track-table index), in order, until it returns false.
template <class Layouts, class Visit>
void each_head_byte(const image& im, const table_view& view, const std::vector<bool>& checked, Layouts layout_of, int side,
                    Visit visit)
{
    const unsigned char* bytes = im.bytes.data();
    for (std::size_t k = 0; k < view.index.size(); ++k) {
        if (!checked[k] || view.index[k] % 2 != side) continue;
        if (const track_layout* layout = layout_of(k)) {
            const std::int64_t entry = im.track_table[view.index[k]], stride = sector_header_bytes + layout->bytes;
            for (int r = 0; r < layout->sectors; ++r)
                if (!visit(bytes[entry + r * stride + head_h])) return;
        } else {
            for (const sector_ref& s : view.records[k])
                if (!visit(bytes[s.at - sector_header_bytes + head_h])) return;
        }
    }
}

// The head byte that every header checked on a side carries where that is not `expected`, or
// -1. It stops at the first header that carries `expected`: on most disks, the first.
template <class Layouts>
int other_head_of_side(const image& im, const table_view& view, const std::vector<bool>& checked, Layouts layout_of,
                       int side, int expected)
{
    int only = -1;
    bool one = true;
    each_head_byte(im, view, checked, layout_of, side, [&](int head) {
        one = head != expected && (only < 0 || head == only);
        only = head;
        return one;
    });
    return one ? only : -1;
}

// The head byte that most headers checked on a side carry, `preferred` where as many carry it.
template <class Layouts>
int most_head_of_side(const image& im, const table_view& view, const std::vector<bool>& checked, Layouts layout_of,
                      int side, int preferred)
{
    std::array<int, 256> count{};
    each_head_byte(im, view, checked, layout_of, side, [&](int head) {
        ++count[static_cast<std::size_t>(head)];
        return true;
    });
    int most = preferred;
    for (int b = 0; b < 256; ++b)
        if (count[b] > count[most]) most = b;
    return most;
}

// Checks the two time stamps at `stamps`, in entry `holder`, of entry `dated` (-1: the
// holder's own, a label's): each hour and minute a BCD number of a clock.
void check_stamps(const image& im, int holder, int dated, const unsigned char* stamps, problems& out)
{
    const std::int64_t offset = entry(im, holder) - im.bytes.data();
    for (int k = 0; k < 2; ++k) {
        const unsigned char* stamp = stamps + k * stamp_bytes;
        for (const auto& [at, highest] : {std::pair{stamp_hour, 23}, std::pair{stamp_minute, 59}})
            if (!bcd_sound(stamp[at], highest))
                out.push_back({.kind = problem_kind::stamp_time, .offset = offset, .sector = k, .entry = holder,
                               .other = dated, .value = stamp[at], .expected = highest});
    }
}

// The mode of a label `e` (entry `i`) against the directory: creation and access stamps both
// turned on, or stamps turned on in a directory whose fourth entries are not all stamps entries.
void check_label_mode(const image& im, int i, const unsigned char* e, problems& out)
{
    constexpr unsigned char creation = 0x10, update = 0x20, access = 0x40;
    const std::int64_t offset = e - im.bytes.data();
    const unsigned char mode = e[entry_ex];
    if ((mode & creation) && (mode & access))
        out.push_back({.kind = problem_kind::label_stamps_both, .offset = offset, .entry = i, .value = mode});
    if (!(mode & (creation | update | access))) return;
    int first = -1, missing = 0;
    for (int k = 3; k < im.fmt.maxdir; k += 4)
        if (entry(im, k)[entry_user] != stamps_entry) {
            if (first < 0) first = k;
            ++missing;
        }
    if (missing > 0)
        out.push_back({.kind = problem_kind::label_stamps_missing, .offset = offset, .entry = i, .other = first,
                       .value = mode, .expected = missing});
}

void check_entries(const image& im, problems& out)
{
    const format& f = im.fmt;
    std::vector<int> owner(static_cast<std::size_t>(f.blocks), -1);
    for (int i = 0; i < f.maxdir; ++i) {
        const unsigned char* e = entry(im, i);
        const std::int64_t offset = e - im.bytes.data();
        const int user = e[entry_user];
        if (user == label_entry && kept_entry(f, e)) check_stamps(im, i, -1, e + label_stamps, out);
        if (user == label_entry && f.os == os_kind::cpm3) check_label_mode(im, i, e, out);
        if (user == stamps_entry && kept_entry(f, e) && (i & 3) != 3)
            out.push_back({.kind = problem_kind::stamps_misplaced, .offset = offset, .entry = i});
        if (user == free_entry || kept_entry(f, e)) continue;
        if (user >= users) {
            out.push_back({.kind = problem_kind::entry_user, .offset = offset, .entry = i, .value = user});
            continue;
        }
        // Users 16-31 are files; a system that knows only 0-15 does not read them.
        if (user >= cpm_users && !all_users(f))
            out.push_back({.kind = problem_kind::entry_user, .offset = offset, .entry = i, .value = user});
        for (int j = entry_name; j < entry_ex; ++j) {
            const problem_kind kind = !name_byte_sound(e[j] & 0x7F)      ? problem_kind::entry_name
                                      : name_byte_reserved(e[j] & 0x7F) ? problem_kind::entry_name_reserved
                                                                          : problem_kind::entry_user;
            if (kind == problem_kind::entry_user) continue;
            out.push_back({.kind = kind, .offset = offset, .entry = i, .other = j, .value = e[j]});
            break;
        }
        if (name_blank(e)) out.push_back({.kind = problem_kind::entry_name_blank, .offset = offset, .entry = i});
        if (record_count_bad(e)) out.push_back({.kind = problem_kind::entry_record_count, .offset = offset, .entry = i, .value = e[entry_rc]});
        if (byte_count_bad(e)) out.push_back({.kind = problem_kind::entry_byte_count, .offset = offset, .entry = i, .value = e[entry_s1]});
        if (const unsigned char* slot = stamp_slot(im, i)) check_stamps(im, i | 3, i, slot, out);
        for (int j = 0; j < f.blocks_per_entry; ++j) {
            const int b = block_slot(f, e, j);
            if (block_number_bad(f, b)) {
                out.push_back({.kind = problem_kind::entry_block, .offset = offset, .entry = i, .block = b,
                               .value = f.dir_blocks, .expected = f.blocks - 1});
            } else if (b != 0) {
                if (owner[b] >= 0) out.push_back({.kind = problem_kind::block_twice, .entry = owner[b], .other = i, .block = b});
                else owner[b] = i;
            }
        }
    }
}

void check_files(const image& im, problems& out)
{
    const format& f = im.fmt;
    for (const file& file : read_directory(im).files) {
        const entry_numbering numbering = number_entries(im, file);
        for (const number_gap& gap : numbering.gaps)
            out.push_back({.kind = problem_kind::entry_number_missing, .value = gap.first, .expected = gap.last, .file = label(file)});
        for (const number_twice& twice : numbering.repeats)
            out.push_back({.kind = problem_kind::entry_number_repeated, .entry = twice.first, .other = twice.second,
                           .value = twice.number, .file = label(file)});
        const int highest = entry_number(f, entry(im, file.entries.back()));
        for (int i : file.entries) {
            const unsigned char* e = entry(im, i);
            // With an RC above 128 the records, and so the blocks they need, are not known.
            if (record_count_bad(e)) continue;
            if (record_count_short(f, e, entry_number(f, e) == highest))
                out.push_back({.kind = problem_kind::entry_record_count_short, .offset = e - im.bytes.data(), .entry = i,
                               .value = e[entry_rc], .expected = full_record_count(f)});
            const int records = held_records(f, e, entry_number(f, e) == highest);
            if (const int listed = listed_blocks(f, e); listed != blocks_for(f, records))
                out.push_back({.kind = problem_kind::entry_block_count, .offset = e - im.bytes.data(), .entry = i,
                               .value = listed, .expected = blocks_for(f, records), .records = records});
        }
    }
}

// Whether every sector of the directory can be found.
bool directory_found(const image& im)
{
    const format& f = im.fmt;
    const std::int64_t sectors = (std::int64_t{f.maxdir} + f.entries_per_sector - 1) / f.entries_per_sector;
    for (std::int64_t n = 0; n < sectors; ++n)
        if (!logical_sector(im, f.system_sectors + n)) return false;
    return true;
}

}  // namespace

std::vector<problem> check_directory(const image& im)
{
    problems out;
    check_entries(im, out);
    check_files(im, out);
    return out;
}

std::vector<problem> check_image(image& im, std::size_t size, const format& f)
{
    // What is not in the buffer reads as zero bytes, so that a short file is checked as far as
    // it goes; a file longer than the buffer is counted, and its tracks looked for in the buffer.
    if (im.bytes.size() < static_cast<std::size_t>(image_bytes)) im.bytes.resize(image_bytes);
    const std::size_t held = std::min(size, im.bytes.size());
    std::fill(im.bytes.begin() + static_cast<std::int64_t>(held), im.bytes.end(), 0);
    im.size = held;
    im.fmt = f;
    problems out;
    check_file(im, size, f, out);
    const std::int64_t end = std::min(frame_of(im.bytes.data(), held, f).end, static_cast<std::int64_t>(held));
    // What can be read of the image first: without a shape, it tells which tracks the file area
    // lacks.
    index_what_fits(im, held, f);
    table_view view = check_track_table(im, end, f, im.missing_tracks, out);
    const std::vector<bool> checked = tracks_to_check(view, f.shape.known());
    auto layout_of = [&](std::size_t k) {
        return f.shape.known() && !view.own[k] ? &f.shape.layout(static_cast<int>(k)) : nullptr;
    };
    // The head byte of each side: the shape's; without one, which says none, the byte that most
    // headers of the side carry (a Kaypro says head 0 on side 1 too), the side's number where as
    // many carry that. A whole side that carries another than the shape's is one problem, not
    // one a sector.
    std::array<track_ids, 2> ids;
    for (std::size_t h = 0; h < ids.size(); ++h) {
        const int side = static_cast<int>(h);
        if (!f.shape.known()) {
            ids[h].head = most_head_of_side(im, view, checked, layout_of, side, side);
            continue;
        }
        ids[h].head = f.shape.head_bytes[h];
        const int other = other_head_of_side(im, view, checked, layout_of, side, ids[h].head);
        ids[h].head_of_side = other >= 0;
        if (ids[h].head_of_side)
            out.push_back({.kind = problem_kind::side_head, .side = side, .value = other, .expected = ids[h].head, .sided = sided(f)});
    }
    for (std::size_t k = 0; k < view.index.size(); ++k) {
        if (!checked[k]) continue;
        const track_layout* layout = layout_of(k);
        track_ids track = ids[static_cast<std::size_t>(view.index[k] % 2)];
        if (layout) track.first = f.shape.first_number(static_cast<int>(k));
        check_track(im, view.index[k], layout, track, layout ? std::vector<sector_ref>{} : std::move(view.records[k]), sided(f), out);
    }
    view.records.clear();
    if (directory_found(im)) {
        check_entries(im, out);
        check_files(im, out);
    }
    return out;
}

}  // namespace disk
