#include "d88.h"

#include <algorithm>
#include <cstring>

#include "check.h"
#include "reader.h"
#include "writer.h"

namespace disk {

int header_count(const unsigned char* head)
{
    const int count = header_field2(head, head_count);
    return (count & 0xFF) == 0 ? count >> 8 : count;
}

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

// The disk of sectors as it is built, track by track as the tracks are placed, and the flags
// its sectors carry, all of them or'd together.
struct sector_index {
    sector_disk& disk;
    std::uint8_t met = 0;
};

}  // namespace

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

namespace {

// The sector whose record's header is at `head` and whose data, `bytes` of it, is at `at`.
disk_sector sector_from(const unsigned char* head, std::uint32_t at, int bytes)
{
    disk_sector s;
    s.at = at;
    s.bytes = bytes;
    // The ID field is the header's first four bytes, C H R N, as sector_id holds them.
    static_assert(sizeof(sector_id) == 4 && head_c == 0 && head_n == 3);
    std::memcpy(&s.id, head + head_c, sizeof s.id);
    s.density = head[head_density] & density_fm ? recording::fm : recording::mfm;
    // Most sectors carry no mark and a sound status.
    s.flags = (head[head_deleted] | head[head_status]) == 0 ? 0 : header_flags(head);
    return s;
}

// Adds placed track `t`, whose pieces of the raw view are raw[from] to raw[to - 1], to the disk
// of sectors: the sectors of it that the raw view holds, in the order of their records, as
// their headers say; each piece given its sector.
void index_track(const unsigned char* bytes, const placed_track& t, raw_pieces& raw, std::size_t from, std::size_t to,
                 sector_index& index, std::vector<std::size_t>& order)
{
    sector_disk& out = index.disk;
    const std::uint32_t first = static_cast<std::uint32_t>(out.sectors.size());
    auto add = [&](std::size_t p) {
        raw[p].sector = static_cast<std::int32_t>(out.sectors.size());
        const disk_sector& s = out.sectors.emplace_back(sector_from(bytes + raw[p].at - sector_header_bytes, raw[p].at, raw[p].bytes));
        index.met |= s.flags;
    };
    // Records lie one after another: the order of their places is the track's. Most tracks
    // are held whole in that order already, and are taken as they are.
    bool in_order = true;
    for (std::size_t p = from; p < to && in_order; ++p) in_order = raw[p].at && (p == from || raw[p - 1].at < raw[p].at);
    if (in_order) {
        for (std::size_t p = from; p < to; ++p) add(p);
    } else {
        order.clear();
        for (std::size_t p = from; p < to; ++p)
            if (raw[p].at) order.push_back(p);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return raw[a].at < raw[b].at; });
        for (const std::size_t p : order) add(p);
    }
    out.tracks.push_back({t.index / 2, t.index % 2, first, static_cast<std::uint32_t>(out.sectors.size() - first)});
}

// Appends `count` bytes that the image does not hold to the raw view, in pieces of at most
// `piece` bytes.
void append_unheld(std::int64_t count, int piece, raw_pieces& raw)
{
    for (; count > 0; count -= piece) raw.push_back({0, static_cast<int>(std::min<std::int64_t>(count, piece))});
}

// Reads a track of the file area as its layout says, its records one after another: its sectors
// by number (from `first` on) when it fits the layout, else by place (strict) or not at all (a
// checker's look). A track whose records are its sectors in number order goes into the disk of
// sectors (`index`, where one is built) as it is read; any other is left to index_track.
void place_by_layout(const unsigned char* bytes, const frame& fr, std::uint32_t entry, const track_layout& layout,
                     int first, bool strict, placed_track& t, raw_pieces& raw, sector_index* index)
{
    const int n = layout.sectors, size = layout.bytes;
    const std::int64_t stride = sector_header_bytes + size;
    if (std::int64_t{entry} + n * stride > fr.end) return;
    t.index = t.place;
    t.read.whole = true;
    t.read.start = entry;
    t.read.stop = static_cast<std::uint32_t>(entry + n * stride);
    // By number, as long as every record is a sector of the layout, numbered first to
    // first + n - 1 once each. Every piece is written below, whether the track fits or not.
    const std::size_t base = raw.size();
    raw.resize(base + static_cast<std::size_t>(n));
    raw_piece* to = raw.data() + base;
    const int code = size_code_of(size);
    // Most tracks hold their sectors in number order, record r sector first + r (R and N, one
    // after the other in the header, read as one field): they fit, and where the disk of sectors
    // is built, their sectors go into it as they are read, in the order of their records.
    int in_order = 0;
    const unsigned char* head = bytes + entry;
    std::uint32_t at = entry + sector_header_bytes;
    if (!index) {
        for (int expected = first | code << 8; code >= 0 && in_order < n; ++in_order, ++expected, head += stride)
            if (header_field2(head, head_r) != expected || header_field2(head, head_size) != size) break;
        if (in_order == n) {
            t.fits = t.read.numbered = true;
            for (int r = 0; r < n; ++r, at += static_cast<std::uint32_t>(stride)) to[r] = {at, size};
            return;
        }
    } else {
        std::vector<disk_sector>& sectors = index->disk.sectors;
        const std::size_t first_sector = sectors.size();
        sectors.resize(first_sector + static_cast<std::size_t>(n));
        disk_sector* into = sectors.data() + first_sector;
        std::int32_t sector = static_cast<std::int32_t>(first_sector);
        std::uint8_t met = 0;
        for (int expected = first | code << 8; code >= 0 && in_order < n;
             ++in_order, ++expected, ++sector, head += stride, at += static_cast<std::uint32_t>(stride)) {
            if (header_field2(head, head_r) != expected || header_field2(head, head_size) != size) break;
            to[in_order] = {at, size, sector};
            into[in_order] = sector_from(head, at, size);
            met |= into[in_order].flags;
        }
        if (in_order == n) {
            t.fits = t.read.numbered = true;
            index->met |= met;
            index->disk.tracks.push_back({t.index / 2, t.index % 2, static_cast<std::uint32_t>(first_sector), static_cast<std::uint32_t>(n)});
            return;
        }
        // The sectors left to index_track, which takes them in the order of their records.
        sectors.resize(first_sector);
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
    for (int r = 0; r < n; ++r)
        to[r] = {strict ? static_cast<std::uint32_t>(entry + r * stride + sector_header_bytes) : 0, size};
}

// Reads a track outside the file area as its own headers say (their count and data sizes) when
// they make it a track of another layout, so that a system track of another size than the file
// area's is neither misread nor taken to lie over the next: strict, its sectors by number as far
// as its place in the raw view goes; for a checker, none. Any other such track as its layout says.
void place_outside(const unsigned char* bytes, const frame& fr, std::uint32_t entry, const track_layout& layout,
                   int first, bool strict, placed_track& t, raw_pieces& raw, std::vector<sector_ref>& sectors,
                   sector_index* index)
{
    track_read own;
    sectors.clear();
    read_records(bytes, entry, fr.end, nullptr, sectors, own);
    own.sectors = std::move(sectors);
    if (!other_layout(bytes, own, layout)) {
        sectors = std::move(own.sectors);
        place_by_layout(bytes, fr, entry, layout, first, strict, t, raw, index);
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
// of the file area read as their layout says, the others as place_outside reads them; each
// track held added to the disk of sectors (`index`, where one is built) as it is placed.
void place_shaped(const unsigned char* bytes, const frame& fr, const format& f, bool strict,
                  std::vector<placed_track>& tracks, raw_pieces& raw, std::vector<std::size_t>& first_piece,
                  sector_index* index)
{
    const disk_shape& shape = f.shape;
    const int count = shape.track_count();
    const std::vector<bool> file_area = file_area_tracks(f);
    tracks.assign(static_cast<std::size_t>(count), {});
    first_piece.assign(1, 0);
    first_piece.reserve(static_cast<std::size_t>(count) + 1);
    const std::size_t shape_sectors = static_cast<std::size_t>(shape.first_tracks) * shape.first.sectors +
                                      static_cast<std::size_t>(count - shape.first_tracks) * shape.track.sectors;
    raw.reserve(shape_sectors + static_cast<std::size_t>((shape.fill + f.seclen - 1) / f.seclen));
    if (index) {
        index->disk.tracks.reserve(static_cast<std::size_t>(count));
        index->disk.sectors.reserve(shape_sectors);
    }
    std::vector<sector_ref> sectors;
    std::vector<std::size_t> order;
    for (int k = 0; k < count; ++k) {
        const track_layout& layout = shape.layout(k);
        placed_track& t = tracks[k];
        t.place = k / shape.heads * 2 + k % shape.heads;
        const std::size_t start = raw.size();
        const std::uint32_t entry = t.place < fr.table_entries ? get4(bytes + track_table_offset + 4 * t.place) : 0;
        const std::size_t indexed = index ? index->disk.tracks.size() : 0;
        if (t.place < fr.table_entries && names_track(entry, fr)) {
            if (file_area[k])
                place_by_layout(bytes, fr, entry, layout, shape.first_number(k), strict, t, raw, index);
            else
                place_outside(bytes, fr, entry, layout, shape.first_number(k), strict, t, raw, sectors, index);
        }
        if (index && t.index >= 0 && index->disk.tracks.size() == indexed)
            index_track(bytes, t, raw, start, raw.size(), *index, order);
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

}  // namespace

bool d88_place(const unsigned char* bytes, std::size_t size, const format& f, bool strict, placement& out)
{
    out.tracks.clear();
    out.raw.clear();
    out.first_piece.clear();
    out.sectors.clear();
    const bool sound = !f.fixed_length || size >= static_cast<std::size_t>(f.fixed_length);
    if (!sound && strict) return false;
    frame fr = frame_of(bytes, size, f);
    fr.end = std::min(fr.end, static_cast<std::int64_t>(size));
    // The tracks that make up the raw view, in its order, and the raw view: every sector of
    // every track, by number where the track is numbered, by place otherwise, and where the
    // shape has a track the image lacks (or, for a checker, one that does not fit it), its
    // bytes unheld. The disk of sectors is built as the tracks are placed, where it is wanted
    // and without a shape, where the reader checks a file-area track's sectors by their IDs.
    sector_index index{out.sectors};
    const bool indexing = out.sectors_wanted || !f.shape.known();
    if (f.shape.known()) {
        place_shaped(bytes, fr, f, strict, out.tracks, out.raw, out.first_piece, indexing ? &index : nullptr);
    } else {
        place_listed(bytes, fr, f, out.tracks, out.raw, out.first_piece);
        out.sectors.tracks.reserve(out.tracks.size());
        out.sectors.sectors.reserve(out.raw.size());
        std::vector<std::size_t> order;
        for (std::size_t k = 0; k < out.tracks.size(); ++k)
            if (out.tracks[k].index >= 0)
                index_track(bytes, out.tracks[k], out.raw, out.first_piece[k], out.first_piece[k + 1], index, order);
    }
    out.sectors.all_sound = indexing && (index.met & sector_faults) == 0;
    out.table.assign(static_cast<std::size_t>(fr.table_entries), 0);
    for (int i = 0; i < fr.table_entries; ++i) out.table[i] = get4(bytes + track_table_offset + 4 * i);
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

bool d88_header(const unsigned char* bytes, std::size_t size)
{
    if (size < static_cast<std::size_t>(header_size + 4)) return false;
    const std::uint32_t field = get4(bytes + header_size);
    return field > static_cast<std::uint32_t>(track_table_offset) && field <= static_cast<std::uint64_t>(max_image_bytes);
}

std::string d88_title(const unsigned char* bytes, std::size_t size)
{
    if (!d88_header(bytes, size)) return {};
    const unsigned char* end = bytes + title_bytes + 1;
    return std::string(bytes, std::find(bytes, end, 0));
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

namespace {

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

void check_file(const image& im, std::size_t size, const format& f, std::vector<problem>& out)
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
table_view check_track_table(image& im, std::int64_t end, const format& f, const std::vector<int>& missing, std::vector<problem>& out)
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
                 std::vector<sector_ref>&& records, bool sided, std::vector<problem>& out)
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

}  // namespace

void d88_check(image& im, std::size_t size, const format& f, std::vector<problem>& out)
{
    const std::size_t held = im.size;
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
}

}  // namespace disk
