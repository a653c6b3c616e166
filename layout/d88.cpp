#include "d88.h"

#include <algorithm>

#include "reader.h"

namespace disk {

int header_count(const unsigned char* head)
{
    const int count = header_field2(head, head_count);
    return (count & 0xFF) == 0 ? count >> 8 : count;
}

namespace {

// The frame as the image's own header says: the disk as long as its size field, when that lies
// past the track table and within the file.
frame header_frame(const unsigned char* bytes, std::size_t size)
{
    const std::int64_t file = static_cast<std::int64_t>(size);
    const std::int64_t field = size >= static_cast<std::size_t>(header_size + 4) ? std::int64_t{get4(bytes + header_size)} : 0;
    const std::int64_t end = field > track_table_offset && field <= file ? field : file;
    // Some tools wrote shorter tables: the table ends where the first track starts.
    // Those the file holds whole, at most.
    int entries = static_cast<int>(std::clamp<std::int64_t>((file - track_table_offset) / 4, 0, track_table_entries));
    for (int i = 0; i < entries; ++i) {
        const std::int64_t at = track_table_offset + 4L * i;
        const std::uint32_t entry = get4(bytes + at);
        if (entry == 0 || std::int64_t{entry} == field || std::int64_t{entry} >= end) continue;
        if (std::int64_t{entry} < track_table_offset + 4L * entries)
            entries = static_cast<int>(std::max<std::int64_t>(0, (std::int64_t{entry} - track_table_offset) / 4));
    }
    return {entries, end, field};
}

}  // namespace

frame frame_of(const unsigned char* bytes, std::size_t size, const format& f)
{
    // The default disk's frame: a whole table, and the disk its fixed length.
    if (f.fixed_length) return {track_table_entries, f.fixed_length, 0};
    return header_frame(bytes, size);
}

bool names_track(std::uint32_t entry, const frame& fr)
{
    return entry != 0 && std::int64_t{entry} != fr.size_field && std::int64_t{entry} >= track_table_offset + 4L * fr.table_entries &&
           std::int64_t{entry} < fr.end;
}

namespace {

// A sector header numbers its sector in one byte.
constexpr std::int64_t sector_numbers = 256;

// Reads one track's records into `into` (appended), as read_track does; the track's summary
// in `t` (its sectors left empty).
void read_records(const unsigned char* bytes, std::uint32_t entry, std::int64_t end, const track_layout* expected,
                  std::vector<sector_ref>& into, track_read& t)
{
    t.start = entry;
    const std::size_t first = into.size();
    std::int64_t at = entry;
    int count = -1;
    for (int i = 0; count < 0 || i < count; ++i) {
        if (at + sector_header_bytes > end) {
            into.resize(first);
            return;
        }
        const unsigned char* head = bytes + at;
        if (count < 0) count = expected ? expected->sectors : header_count(head);
        const int size = expected ? expected->bytes : header_field2(head, head_size);
        if (at + sector_header_bytes + size > end) {
            into.resize(first);
            return;
        }
        into.push_back({head[head_r], i, static_cast<std::uint32_t>(at + sector_header_bytes), size});
        at += sector_header_bytes + size;
        if (count == 0) break;
    }
    t.whole = into.size() > first;
    t.stop = static_cast<std::uint32_t>(at);
    // A track of more records than there are sector numbers has a number twice: it stays in
    // place order, unsorted (a header may claim 65,535 records).
    const auto begin = into.begin() + static_cast<std::int64_t>(first);
    if (into.end() - begin > sector_numbers) return;
    // By number: most tracks are in order or nearly, so an insertion sort, stable, in place;
    // at most 256 records keep its worst case small.
    auto by_number = [](const sector_ref& x, const sector_ref& y) { return x.number < y.number; };
    for (auto i = begin + 1; i < into.end(); ++i)
        for (auto j = i; j > begin && by_number(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
    t.numbered = std::adjacent_find(begin, into.end(), [](const sector_ref& x, const sector_ref& y) {
                     return x.number == y.number;
                 }) == into.end();
    if (!t.numbered)
        std::sort(begin, into.end(), [](const sector_ref& x, const sector_ref& y) { return x.record < y.record; });
}

}  // namespace

track_read read_track(const unsigned char* bytes, std::uint32_t entry, std::int64_t end, const track_layout* expected)
{
    track_read t;
    std::vector<sector_ref> sectors;
    read_records(bytes, entry, end, expected, sectors, t);
    t.sectors = std::move(sectors);
    return t;
}

namespace {

// Whether the sectors [first, last) of a track read as `layout` are exactly that, numbered from
// `number` on.
bool fits(const unsigned char* bytes, const sector_ref* first, const sector_ref* last, const track_layout& layout, int number)
{
    if (last - first != layout.sectors) return false;
    const int code = size_code_of(layout.bytes);
    for (int r = 0; r < layout.sectors; ++r) {
        const sector_ref& s = first[r];
        const unsigned char* head = bytes + s.at - sector_header_bytes;
        if (s.number != number + r || head[head_n] != code || header_field2(head, head_size) != layout.bytes) return false;
    }
    return true;
}

}  // namespace

bool track_fits(const unsigned char* bytes, const track_read& t, const track_layout& layout, int first_number)
{
    return t.whole && t.numbered && fits(bytes, t.sectors.data(), t.sectors.data() + t.sectors.size(), layout, first_number);
}

bool other_layout(const unsigned char* bytes, const track_read& t, const track_layout& layout)
{
    if (!t.whole || !t.numbered || t.sectors.empty()) return false;
    const int count = header_count(bytes + t.sectors.front().at - sector_header_bytes);
    if (count != static_cast<int>(t.sectors.size())) return false;
    bool same = count == layout.sectors;
    for (const sector_ref& s : t.sectors) {
        const unsigned char* head = bytes + s.at - sector_header_bytes;
        if (header_count(head) != count || head[head_n] != size_code_of(s.bytes)) return false;
        same = same && s.bytes == layout.bytes;
    }
    return !same;
}

std::vector<track_pair> overlapping_tracks(const std::vector<std::array<std::uint32_t, 2>>& extent,
                                           const std::vector<bool>& matters)
{
    struct track {
        std::uint32_t start, stop;
        int index;
        bool operator<(const track& other) const
        {
            return start != other.start ? start < other.start : index < other.index;
        }
    };
    std::vector<track> listed;
    for (int i = 0; i < static_cast<int>(extent.size()); ++i)
        if (extent[i][1] > extent[i][0]) listed.push_back({extent[i][0], extent[i][1], i});
    // In start order, a track overlaps those that follow it until one starts at or past its end.
    std::sort(listed.begin(), listed.end());
    // A track's first few pairs are listed; the last of them counts the rest, so that a table
    // of 164 entries of one track gives a few hundred pairs rather than 13,366.
    std::vector<track_pair> pairs;
    std::vector<int> listed_for;          // by track: its pairs listed
    std::vector<std::size_t> last_for;    // by track: its last pair listed
    for (std::size_t i = 0; i < listed.size(); ++i)
        for (std::size_t j = i + 1; j < listed.size() && listed[j].start < listed[i].stop; ++j) {
            const int a = std::min(listed[i].index, listed[j].index), b = std::max(listed[i].index, listed[j].index);
            if (!matters[a] && !matters[b]) continue;
            if (listed_for.empty()) {
                listed_for.assign(extent.size(), 0);
                last_for.assign(extent.size(), 0);
            }
            if (listed_for[a] == pairs_listed) {
                ++pairs[last_for[a]].more;
                continue;
            }
            ++listed_for[a];
            last_for[a] = pairs.size();
            pairs.push_back({a, b});
        }
    return pairs;
}

unsigned header_faults(const unsigned char* head, int cylinder, int head_number, const track_layout& layout)
{
    unsigned faults = 0;
    if (head[head_c] != cylinder) faults |= wrong_cylinder;
    if (head[head_h] != head_number) faults |= wrong_head;
    if (head[head_n] != size_code_of(layout.bytes)) faults |= wrong_size_code;
    if (header_field2(head, head_count) != layout.sectors) faults |= wrong_count;
    if (header_field2(head, head_size) != layout.bytes) faults |= wrong_data_size;
    if (head[head_deleted] != 0) faults |= deleted_data;
    if (head[head_status] != 0) faults |= error_status;
    return faults;
}

namespace {

// Appends `count` bytes that the image does not hold to the raw view, in pieces of at most
// `piece` bytes.
void append_unheld(std::int64_t count, int piece, raw_pieces& raw)
{
    for (; count > 0; count -= piece) raw.push_back({0, static_cast<int>(std::min<std::int64_t>(count, piece))});
}

// Reads a track of the file area as its layout says, its records one after another: its sectors
// by number (from `first` on) when it fits the layout, else by place (strict) or not at all (a
// checker's look).
void place_by_layout(const unsigned char* bytes, const frame& fr, std::uint32_t entry, const track_layout& layout,
                     int first, bool strict, placed_track& t, raw_pieces& raw)
{
    const std::int64_t stride = sector_header_bytes + layout.bytes;
    if (std::int64_t{entry} + layout.sectors * stride > fr.end) return;
    t.index = t.place;
    t.read.whole = true;
    t.read.start = entry;
    t.read.stop = static_cast<std::uint32_t>(entry + layout.sectors * stride);
    // By number, as long as every record is a sector of the layout, numbered first to
    // first + n - 1 once each. Every piece is written below, whether the track fits or not.
    const std::size_t base = raw.size();
    raw.resize(base + static_cast<std::size_t>(layout.sectors));
    raw_piece* to = raw.data() + base;
    const int code = size_code_of(layout.bytes);
    // Most tracks hold their sectors in number order, record r sector first + r (R and N, one
    // after the other in the header, read as one field): they fit.
    int in_order = 0;
    const unsigned char* head = bytes + entry;
    for (int expected = first | code << 8; code >= 0 && in_order < layout.sectors; ++in_order, ++expected, head += stride)
        if (header_field2(head, head_r) != expected || header_field2(head, head_size) != layout.bytes) break;
    if (in_order == layout.sectors) {
        std::uint32_t at = entry + sector_header_bytes;
        for (int r = 0; r < layout.sectors; ++r, at += static_cast<std::uint32_t>(stride)) to[r] = {at, layout.bytes};
        t.fits = t.read.numbered = true;
        return;
    }
    std::array<bool, 256> seen;
    std::fill_n(seen.begin(), layout.sectors, false);
    bool fits = true;
    for (int r = 0; r < layout.sectors && fits; ++r) {
        const unsigned char* head = bytes + entry + r * stride;
        const int place = head[head_r] - first;
        fits = place >= 0 && place < layout.sectors && !seen[place] && head[head_n] == code &&
               header_field2(head, head_size) == layout.bytes;
        if (!fits) break;
        seen[place] = true;
        to[place] = {static_cast<std::uint32_t>(entry + r * stride + sector_header_bytes), layout.bytes};
    }
    t.fits = t.read.numbered = fits;
    if (fits) return;
    for (int r = 0; r < layout.sectors; ++r)
        to[r] = {strict ? static_cast<std::uint32_t>(entry + r * stride + sector_header_bytes) : 0, layout.bytes};
}

// Reads a track outside the file area as its own headers say (their count and data sizes) when
// they make it a track of another layout, so that a system track of another size than the file
// area's is neither misread nor taken to lie over the next: strict, its sectors by number as far
// as its place in the raw view goes; for a checker, none. Any other such track as its layout says.
void place_outside(const unsigned char* bytes, const frame& fr, std::uint32_t entry, const track_layout& layout,
                   int first, bool strict, placed_track& t, raw_pieces& raw, std::vector<sector_ref>& sectors)
{
    track_read own;
    sectors.clear();
    read_records(bytes, entry, fr.end, nullptr, sectors, own);
    own.sectors = std::move(sectors);
    if (!other_layout(bytes, own, layout)) {
        sectors = std::move(own.sectors);
        place_by_layout(bytes, fr, entry, layout, first, strict, t, raw);
        return;
    }
    if (strict) {
        std::int64_t room = std::int64_t{layout.sectors} * layout.bytes;
        for (const sector_ref& s : own.sectors) {
            const int n = static_cast<int>(std::min<std::int64_t>(s.bytes, room));
            if (n <= 0) continue;
            raw.push_back({s.at, n});
            room -= n;
        }
        append_unheld(room, layout.bytes, raw);
    }
    // The room of the records kept for the next track.
    sectors = std::move(own.sectors);
    sectors.clear();
    t.index = t.place;
    t.read = std::move(own);
    t.read.sectors.clear();
}

// The tracks of a shape, each where the shape puts it, the fill after the first tracks: those
// of the file area read as their layout says, the others as place_outside reads them.
void place_shaped(const unsigned char* bytes, const frame& fr, const format& f, bool strict,
                  std::vector<placed_track>& tracks, raw_pieces& raw, std::vector<std::size_t>& first_piece)
{
    const disk_shape& shape = f.shape;
    const int count = shape.track_count();
    const std::vector<bool> file_area = file_area_tracks(f);
    tracks.assign(static_cast<std::size_t>(count), {});
    first_piece.assign(1, 0);
    first_piece.reserve(static_cast<std::size_t>(count) + 1);
    raw.reserve(static_cast<std::size_t>(shape.first_tracks) * shape.first.sectors +
                static_cast<std::size_t>(count - shape.first_tracks) * shape.track.sectors +
                static_cast<std::size_t>((shape.fill + f.seclen - 1) / f.seclen));
    std::vector<sector_ref> sectors;
    for (int k = 0; k < count; ++k) {
        const track_layout& layout = shape.layout(k);
        placed_track& t = tracks[k];
        t.place = k / shape.heads * 2 + k % shape.heads;
        const std::size_t start = raw.size();
        const std::uint32_t entry = t.place < fr.table_entries ? get4(bytes + track_table_offset + 4 * t.place) : 0;
        if (t.place < fr.table_entries && names_track(entry, fr)) {
            if (file_area[k])
                place_by_layout(bytes, fr, entry, layout, shape.first_number(k), strict, t, raw);
            else
                place_outside(bytes, fr, entry, layout, shape.first_number(k), strict, t, raw, sectors);
        }
        if (raw.size() == start) append_unheld(std::int64_t{layout.sectors} * layout.bytes, layout.bytes, raw);
        if (k == shape.first_tracks - 1) append_unheld(shape.fill, f.seclen, raw);
        first_piece.push_back(raw.size());
    }
}

// Without a shape: each track the table lists, as its headers say, at its place by track-table
// index: physical track cylinder * heads + head, with two heads when the table lists a track of
// head 1 (as cpmtools reads a raw disk of such tracks one after another). A track the image
// lacks takes the usual length of its tracks (the most common), unheld, so that it shifts no
// later track; so do the missing tracks from the last one held to the end of the file area.
void place_listed(const unsigned char* bytes, const frame& fr, const format& f, std::vector<placed_track>& tracks,
                  raw_pieces& raw, std::vector<std::size_t>& first_piece)
{
    const int entries = fr.table_entries;
    std::vector<track_read> read(static_cast<std::size_t>(entries));
    std::vector<std::size_t> from(static_cast<std::size_t>(entries) + 1, 0);
    std::vector<sector_ref> sectors;
    int heads = 1, last = -1;
    for (int i = 0; i < entries; ++i) {
        from[i] = sectors.size();
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        if (names_track(entry, fr)) read_records(bytes, entry, fr.end, nullptr, sectors, read[i]);
        if (!read[i].whole) continue;
        last = i;
        if (i % 2) heads = 2;
    }
    from[entries] = sectors.size();
    if (last < 0) {
        first_piece.assign(1, 0);
        return;
    }
    // The usual length: the most common of the tracks', the longer of two as common.
    std::vector<std::pair<std::int64_t, int>> lengths;  // length, tracks of it
    std::int64_t usual = 0;
    int most = 0;
    for (int i = 0; i <= last; ++i) {
        if (!read[i].whole) continue;
        std::int64_t length = 0;
        for (std::size_t p = from[i]; p < from[i + 1]; ++p) length += sectors[p].bytes;
        auto it = std::find_if(lengths.begin(), lengths.end(), [&](const auto& l) { return l.first == length; });
        if (it == lengths.end()) it = lengths.insert(lengths.end(), {length, 0});
        if (++it->second > most || (it->second == most && length > usual)) {
            most = it->second;
            usual = length;
        }
    }
    // The raw view reaches at least the end of the logical track that holds the file area's end.
    const std::int64_t file_end = f.offset + (f.file_area_end() + f.sectrk - 1) / f.sectrk * std::int64_t{f.sectrk} * f.seclen;
    first_piece.assign(1, 0);
    std::int64_t length = 0;
    for (int k = 0;; ++k) {
        const int i = heads == 2 ? k : k * 2;
        const bool held = i <= last && read[i].whole;
        if (i > last && (usual == 0 || length >= file_end || i >= track_table_entries)) break;
        placed_track t;
        t.place = i;
        const std::size_t start = raw.size();
        if (held) {
            t.index = i;
            t.read = read[i];
            for (std::size_t p = from[i]; p < from[i + 1]; ++p) raw.push_back({sectors[p].at, sectors[p].bytes});
        } else {
            append_unheld(usual, f.seclen, raw);
        }
        for (std::size_t p = start; p < raw.size(); ++p) length += raw[p].bytes;
        tracks.push_back(t);
        first_piece.push_back(raw.size());
    }
}

// The marks and status a sector header gives.
std::uint8_t header_flags(const unsigned char* head)
{
    std::uint8_t flags = head[head_deleted] != 0 ? sector_deleted : 0;
    switch (head[head_status]) {
    case status_sound: break;
    case status_id_error: flags |= sector_id_error; break;
    case status_data_error: flags |= sector_data_error; break;
    case status_no_address_mark: case status_no_data_mark: flags |= sector_no_data; break;
    default: flags |= sector_other_status; break;
    }
    return flags;
}

// The disk of sectors of the tracks placed: each track's sectors that the raw view holds, in the
// order of their records, as their headers say; each piece of the raw view given its sector.
void index_sectors(const unsigned char* bytes, const std::vector<placed_track>& tracks, raw_pieces& raw,
                   const std::vector<std::size_t>& first_piece, sector_disk& out)
{
    out.clear();
    out.tracks.reserve(tracks.size());
    out.sectors.reserve(raw.size());
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (tracks[k].index < 0) continue;
        order.clear();
        for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p)
            if (raw[p].at) order.push_back(p);
        // Records lie one after another: the order of their places is the track's.
        if (!std::is_sorted(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return raw[a].at < raw[b].at; }))
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return raw[a].at < raw[b].at; });
        out.tracks.push_back({tracks[k].index / 2, tracks[k].index % 2, static_cast<std::uint32_t>(out.sectors.size()),
                              static_cast<std::uint32_t>(order.size())});
        for (const std::size_t p : order) {
            const unsigned char* head = bytes + raw[p].at - sector_header_bytes;
            raw[p].sector = static_cast<std::int32_t>(out.sectors.size());
            out.sectors.push_back({{head[head_c], head[head_h], head[head_r], head[head_n]},
                                   head[head_density] & density_fm ? recording::fm : recording::mfm, header_flags(head),
                                   raw[p].at, raw[p].bytes});
        }
    }
}

}  // namespace

bool d88_place(const unsigned char* bytes, std::size_t size, const format& f, bool strict, placement& out)
{
    out.tracks.clear();
    out.raw.clear();
    out.first_piece.clear();
    const bool sound = !f.fixed_length || size >= static_cast<std::size_t>(f.fixed_length);
    if (!sound && strict) return false;
    frame fr = frame_of(bytes, size, f);
    fr.end = std::min(fr.end, static_cast<std::int64_t>(size));
    // The tracks that make up the raw view, in its order, and the raw view: every sector of
    // every track, by number where the track is numbered, by place otherwise, and where the
    // shape has a track the image lacks (or, for a checker, one that does not fit it), its
    // bytes unheld.
    if (f.shape.known())
        place_shaped(bytes, fr, f, strict, out.tracks, out.raw, out.first_piece);
    else
        place_listed(bytes, fr, f, out.tracks, out.raw, out.first_piece);
    out.table.assign(static_cast<std::size_t>(fr.table_entries), 0);
    for (int i = 0; i < fr.table_entries; ++i) out.table[i] = get4(bytes + track_table_offset + 4 * i);
    index_sectors(bytes, out.tracks, out.raw, out.first_piece, out.sectors);
    return sound;
}

void d88_put_marks(unsigned char* bytes, const disk_sector& s)
{
    unsigned char* head = bytes + s.at - sector_header_bytes;
    head[head_deleted] = s.flags & sector_deleted ? deleted_mark : 0;
    if (s.flags & sector_other_status) return;  // a status of its own, kept
    head[head_status] = s.flags & sector_id_error     ? status_id_error
                        : s.flags & sector_data_error ? status_data_error
                        : s.flags & sector_no_data    ? status_no_data_mark
                                                      : status_sound;
}

namespace {

// Where the records of the track at `entry` end as their headers say (the first one's sector
// count, each one's data size), or 0 when they run past `end`.
std::int64_t records_end(const unsigned char* bytes, std::uint32_t entry, std::int64_t end)
{
    std::int64_t at = entry;
    int count = -1;
    for (int i = 0; count < 0 || i < count; ++i) {
        if (at + sector_header_bytes > end) return 0;
        const unsigned char* head = bytes + at;
        if (count < 0) count = header_count(head);
        at += sector_header_bytes + header_field2(head, head_size);
        if (at > end) return 0;
        if (count == 0) break;
    }
    return at;
}

// The recording a sector header gives: FM where the density byte says single density.
recording recording_of(const unsigned char* head) { return head[head_density] & density_fm ? recording::fm : recording::mfm; }

// How closely an image's tracks are held against a format's shape.
enum class likeness { exact, loose };

bool shape_like(const unsigned char* bytes, std::size_t size, const format& f, likeness how)
{
    const disk_shape& shape = f.shape;
    if (!shape.known()) return false;
    const frame whole = frame_of(bytes, size, f);
    frame fr = whole;
    fr.end = std::min(fr.end, static_cast<std::int64_t>(size));
    // The tracks the table lists count, also those of a file cut short: within the length its
    // header says it has. Sides count on the shape's own cylinders only: what a dump holds
    // past them (a cylinder or a few) does not keep it from the shape.
    // Exactly: first the header of the track that holds the first file-area sector, which tells
    // most other shapes apart before the whole table is looked at.
    if (how == likeness::exact) {
        const int k = raw_track_at(shape, f.sector_offset(f.system_sectors));
        const int index = k / shape.heads * 2 + k % shape.heads;
        const std::uint32_t entry = index < fr.table_entries ? get4(bytes + track_table_offset + 4 * index) : 0;
        if (k >= shape.track_count() || !names_track(entry, fr) || std::int64_t{entry} + sector_header_bytes > fr.end ||
            header_count(bytes + entry) != shape.layout(k).sectors)
            return false;
    }
    frame listed = whole;
    listed.end = std::max(whole.end, whole.size_field);
    int cylinders = 0, heads = 1;
    for (int i = 0; i < fr.table_entries; ++i) {
        if (!names_track(get4(bytes + track_table_offset + 4 * i), listed)) continue;
        cylinders = std::max(cylinders, i / 2 + 1);
        if (i % 2 && i / 2 < shape.cylinders) heads = 2;
    }
    const int fewest = how == likeness::exact ? shape.cylinders : 1;
    if (cylinders < fewest || cylinders > shape.cylinders + extra_cylinders || heads != shape.heads) return false;
    // The physical track that holds the first file-area sector, or loosely the first file-area
    // track the image holds.
    const std::vector<bool> file_area = how == likeness::loose ? file_area_tracks(f) : std::vector<bool>{};
    int k = raw_track_at(shape, f.sector_offset(f.system_sectors));
    std::uint32_t entry = 0;
    for (; k < shape.track_count(); ++k) {
        const int index = k / shape.heads * 2 + k % shape.heads;
        if (index < fr.table_entries) entry = get4(bytes + track_table_offset + 4 * index);
        if (how == likeness::exact || (file_area[k] && names_track(entry, fr))) break;
    }
    if (k == shape.track_count() || !names_track(entry, fr) || std::int64_t{entry} + sector_header_bytes > fr.end) return false;
    const track_layout& layout = shape.layout(k);
    if (header_count(bytes + entry) != layout.sectors) return false;
    const track_read t = read_track(bytes, entry, fr.end, nullptr);
    if (!t.whole || t.sectors.size() != static_cast<std::size_t>(layout.sectors)) return false;
    if (how == likeness::loose)
        return std::all_of(t.sectors.begin(), t.sectors.end(), [&](const sector_ref& s) { return s.bytes == layout.bytes; });
    // Exactly the shape's sectors, each header giving their number and the shape's recording.
    if (!track_fits(bytes, t, layout, shape.first_number(k))) return false;
    return std::all_of(t.sectors.begin(), t.sectors.end(), [&](const sector_ref& s) {
        const unsigned char* head = bytes + s.at - sector_header_bytes;
        return header_count(head) == layout.sectors && recording_of(head) == layout.density;
    });
}

}  // namespace

bool shape_matches(const unsigned char* bytes, std::size_t size, const format& f)
{
    return shape_like(bytes, size, f, likeness::exact);
}

bool shape_resembles(const unsigned char* bytes, std::size_t size, const format& f)
{
    return shape_like(bytes, size, f, likeness::loose);
}

bool is_d88_image(const unsigned char* bytes, std::size_t size)
{
    if (size < static_cast<std::size_t>(header_size + 4)) return false;
    const frame fr = header_frame(bytes, size);
    // The size field says where the disk ends, past the table, and the file holds all of it.
    if (fr.size_field <= track_table_offset + 4L * fr.table_entries || fr.size_field > static_cast<std::int64_t>(size)) return false;
    std::vector<std::array<std::uint32_t, 2>> extent;
    for (int i = 0; i < fr.table_entries; ++i) {
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        if (entry == 0 || std::int64_t{entry} == fr.size_field) continue;
        if (!names_track(entry, fr)) return false;
        const std::int64_t stop = records_end(bytes, entry, fr.end);
        if (stop == 0) return false;
        extent.push_back({entry, static_cast<std::uint32_t>(stop)});
    }
    return !extent.empty() && overlapping_tracks(extent, std::vector<bool>(extent.size(), true)).empty();
}

namespace {

// The bytes the disk at `start` takes at least besides its size field `field`: the length of a
// format with a length of its own (d88:length; the default disk's 348,848 bytes) under which it
// opens; 0 for none. `scratch` holds what is read.
std::size_t own_length(const byte_reader& read, std::size_t start, std::size_t file, std::size_t field,
                       const std::vector<const format*>& among, byte_buffer& scratch)
{
    std::size_t longest = 0;
    for (const format* c : among)
        if (static_cast<std::size_t>(c->fixed_length) > field) longest = std::max(longest, static_cast<std::size_t>(c->fixed_length));
    longest = std::min({longest, file - start, static_cast<std::size_t>(max_image_bytes)});
    if (longest == 0) return 0;
    scratch.resize(longest);
    const std::size_t size = read(start, scratch.data(), longest);
    std::size_t own = 0;
    for (const format* c : among) {
        const std::size_t length = static_cast<std::size_t>(c->fixed_length);
        if (length > std::max(field, own) && open_under(scratch.data(), size, *c, nullptr)) own = length;
    }
    return own;
}

}  // namespace

std::vector<disk_extent> d88_disks(std::size_t file, const byte_reader& read, const std::vector<const format*>& among)
{
    std::vector<disk_extent> disks{{0, file}};
    byte_buffer scratch;
    // A file of more disks than this is not one people have: the rest counts as the last disk's.
    constexpr std::size_t most = 4096;
    for (std::size_t start = 0; disks.size() < most;) {
        unsigned char field[4];
        if (read(start + header_size, field, sizeof field) != 4) break;
        const std::size_t length = get4(field);
        if (length < static_cast<std::size_t>(header_bytes) || start + length >= file) break;
        // No two disks lie over each other: one that opens under a format of a length of its
        // own takes at least that length, whatever its size field says.
        const std::size_t next = start + std::max(length, own_length(read, start, file, length, among, scratch));
        unsigned char after[4];
        if (next >= file || read(next + header_size, after, sizeof after) != 4 ||
            get4(after) < static_cast<std::uint32_t>(header_bytes) || get4(after) > file - next)
            break;
        disks.back().length = next - start;
        disks.push_back({next, file - next});
        start = next;
    }
    return disks;
}

}  // namespace disk
