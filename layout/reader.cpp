#include "reader.h"

#include <algorithm>

namespace disk {

int header_count(const unsigned char* head)
{
    const int count = header_field2(head, head_count);
    return (count & 0xFF) == 0 ? count >> 8 : count;
}

int size_code_of(int bytes)
{
    for (int n = 0; n < 8; ++n)
        if (128 << n == bytes) return n;
    return -1;
}

frame frame_of(const unsigned char* bytes, std::size_t size, const format& f)
{
    // The default disk's frame: a whole table, and the disk its fixed length.
    if (f.fixed_length) return {track_table_entries, f.fixed_length, 0};
    const long file = static_cast<long>(size);
    const long field = size >= static_cast<std::size_t>(header_size + 4) ? long{get4(bytes + header_size)} : 0;
    const long end = field > track_table_offset && field <= file ? field : file;
    // Some tools wrote shorter tables: the table ends where the first track starts.
    int entries = track_table_entries;
    for (int i = 0; i < entries; ++i) {
        const long at = track_table_offset + 4L * i;
        if (at + 4 > file) {
            entries = i;
            break;
        }
        const std::uint32_t entry = get4(bytes + at);
        if (entry == 0 || long{entry} == field || long{entry} >= end) continue;
        if (long{entry} < track_table_offset + 4L * entries)
            entries = static_cast<int>(std::max<long>(0, (long{entry} - track_table_offset) / 4));
    }
    return {entries, end, field};
}

bool names_track(std::uint32_t entry, const frame& fr)
{
    return entry != 0 && long{entry} != fr.size_field && long{entry} >= track_table_offset + 4L * fr.table_entries &&
           long{entry} < fr.end;
}

track_read read_track(const unsigned char* bytes, std::uint32_t entry, long end, const track_layout* expected)
{
    track_read t;
    t.start = entry;
    long at = entry;
    int count = -1;
    for (int i = 0; count < 0 || i < count; ++i) {
        if (at + sector_header_bytes > end) return t;
        const unsigned char* head = bytes + at;
        if (count < 0) count = expected ? expected->sectors : header_count(head);
        const int size = expected ? expected->bytes : header_field2(head, head_size);
        if (at + sector_header_bytes + size > end) return t;
        t.sectors.push_back({head[head_r], i, static_cast<std::uint32_t>(at + sector_header_bytes), size});
        at += sector_header_bytes + size;
        if (count == 0) break;
    }
    t.whole = !t.sectors.empty();
    t.stop = static_cast<std::uint32_t>(at);
    std::vector<sector_ref> sorted = t.sectors;
    std::stable_sort(sorted.begin(), sorted.end(), [](const sector_ref& a, const sector_ref& b) { return a.number < b.number; });
    t.numbered = std::adjacent_find(sorted.begin(), sorted.end(), [](const sector_ref& a, const sector_ref& b) {
                     return a.number == b.number;
                 }) == sorted.end();
    if (t.numbered) t.sectors = std::move(sorted);
    return t;
}

bool track_fits(const unsigned char* bytes, const track_read& t, const track_layout& layout)
{
    if (!t.whole || !t.numbered || static_cast<int>(t.sectors.size()) != layout.sectors) return false;
    const int code = size_code_of(layout.bytes);
    for (int r = 0; r < layout.sectors; ++r) {
        const sector_ref& s = t.sectors[r];
        const unsigned char* head = bytes + s.at - sector_header_bytes;
        if (s.number != r + 1 || head[head_n] != code || header_field2(head, head_size) != layout.bytes) return false;
    }
    return true;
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
    std::vector<track_pair> pairs;
    for (std::size_t i = 0; i < listed.size(); ++i)
        for (std::size_t j = i + 1; j < listed.size() && listed[j].start < listed[i].stop; ++j) {
            const int a = listed[i].index, b = listed[j].index;
            if (matters[a] || matters[b]) pairs.push_back({std::min(a, b), std::max(a, b)});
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

// The track of the shape at table index i, or -1 for an index outside the shape.
int shape_track(const disk_shape& shape, int index)
{
    const int cylinder = index / 2, head = index % 2;
    return cylinder < shape.cylinders && head < shape.heads ? cylinder * shape.heads + head : -1;
}

// Where each track of the image sits: what was read of it and whether it holds the file area.
struct placed_track {
    int index = -1;  // track-table index; -1: the image does not hold it
    track_read read;
    bool fits = false;
    bool file_area = false;
};

}  // namespace

namespace {

// Indexes the image under the format. Strict: false at the first rule the image breaks.
// Otherwise (a checker's look) goes on, and holds only tracks that fit the shape.
bool build(const unsigned char* bytes, std::size_t size, const format& f, image* out, bool strict)
{
    bool sound = true;
    auto broken = [&] {
        sound = false;
        return strict;
    };
    if (f.fixed_length && size < static_cast<std::size_t>(f.fixed_length) && broken()) return false;
    frame fr = frame_of(bytes, size, f);
    fr.end = std::min(fr.end, static_cast<long>(size));
    const disk_shape& shape = f.shape;

    // The tracks that make up the raw view, in its order.
    std::vector<placed_track> tracks(shape.known() ? shape.track_count() : 0);
    for (int i = 0; i < fr.table_entries; ++i) {
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        if (!names_track(entry, fr)) continue;
        if (shape.known()) {
            const int k = shape_track(shape, i);
            if (k < 0) continue;
            placed_track& t = tracks[k];
            t.read = read_track(bytes, entry, fr.end, &shape.layout(k));
            if (!t.read.whole) continue;
            t.index = i;
            t.fits = track_fits(bytes, t.read, shape.layout(k));
        } else {
            placed_track t;
            t.read = read_track(bytes, entry, fr.end, nullptr);
            if (!t.read.whole) continue;
            t.index = i;
            tracks.push_back(std::move(t));
        }
    }

    // The raw view: every sector of every track, by number where the track is numbered, by
    // place otherwise, and where the shape has a track the image lacks, its bytes unheld.
    std::vector<raw_piece> raw;
    std::vector<int> owner;  // the track of each piece
    for (int k = 0; k < static_cast<int>(tracks.size()); ++k) {
        const placed_track& t = tracks[k];
        if (t.index < 0) {
            for (int s = 0; s < shape.layout(k).sectors; ++s) {
                raw.push_back({0, shape.layout(k).bytes});
                owner.push_back(k);
            }
            continue;
        }
        if (!strict && shape.known() && !t.fits) {
            for (int s = 0; s < shape.layout(k).sectors; ++s) {
                raw.push_back({0, shape.layout(k).bytes});
                owner.push_back(k);
            }
            continue;
        }
        std::vector<sector_ref> order = t.read.sectors;
        if (shape.known() && !t.fits)
            std::sort(order.begin(), order.end(), [](const sector_ref& a, const sector_ref& b) { return a.record < b.record; });
        for (const sector_ref& s : order) {
            raw.push_back({s.at, s.bytes});
            owner.push_back(k);
        }
    }
    std::vector<long> starts(raw.size() + 1, 0);
    for (std::size_t p = 0; p < raw.size(); ++p) starts[p + 1] = starts[p] + raw[p].bytes;
    const long raw_total = starts.back();
    if (raw_total < f.offset + f.logical_sectors() * f.seclen && broken()) return false;

    // Every logical sector, through the skew, to the piece that starts where it does.
    std::vector<std::uint32_t> sector_at(static_cast<std::size_t>(f.logical_sectors()), 0);
    const long file_start = f.system_sectors, file_end = f.file_area_end();
    for (long n = 0; n < f.logical_sectors(); ++n) {
        const long off = f.sector_offset(n);
        const auto it = std::lower_bound(starts.begin(), starts.end() - 1, off);
        const bool in_file_area = n >= file_start && n < file_end;
        if (it == starts.end() - 1 || *it != off || raw[it - starts.begin()].bytes != f.seclen) {
            if (in_file_area && broken()) return false;
            continue;
        }
        const std::size_t p = static_cast<std::size_t>(it - starts.begin());
        sector_at[n] = raw[p].at;
        if (!in_file_area) continue;
        if (raw[p].at == 0 && broken()) return false;
        tracks[owner[p]].file_area = true;
    }

    // A track that holds part of the file area holds the format's sectors only: all of the
    // shape's layout, or, without a shape, sectors of seclen bytes, as many as on the others.
    int file_track_sectors = -1;
    for (const placed_track& t : tracks) {
        if (!t.file_area) continue;
        if (shape.known()) {
            if (!t.fits && broken()) return false;
            continue;
        }
        if (!t.read.numbered && broken()) return false;
        for (const sector_ref& s : t.read.sectors)
            if ((s.bytes != f.seclen || bytes[s.at - sector_header_bytes + head_n] != size_code_of(f.seclen)) && broken())
                return false;
        const int n = static_cast<int>(t.read.sectors.size());
        if (file_track_sectors >= 0 && n != file_track_sectors && broken()) return false;
        file_track_sectors = n;
    }

    // Writing a file-area sector must never change another track.
    std::vector<std::array<std::uint32_t, 2>> extent(tracks.size(), {0, 0});
    std::vector<bool> matters(tracks.size(), false);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (tracks[k].index < 0) continue;
        extent[k] = {tracks[k].read.start, tracks[k].read.stop};
        matters[k] = tracks[k].file_area;
    }
    if (!overlapping_tracks(extent, matters).empty() && broken()) return false;

    if (!out) return sound;
    out->size = size;
    out->fmt = f;
    out->end = fr.end;
    out->table_entries = fr.table_entries;
    out->track_table.fill(0);
    for (int i = 0; i < fr.table_entries; ++i) out->track_table[i] = get4(bytes + track_table_offset + 4 * i);
    out->sector_at = std::move(sector_at);
    out->raw = std::move(raw);
    out->raw_bytes = raw_total;
    return sound;
}

}  // namespace

bool open_under(const unsigned char* bytes, std::size_t size, const format& f, image* out)
{
    return build(bytes, size, f, out, true);
}

void index_what_fits(image& im, std::size_t size, const format& f)
{
    build(im.bytes.data(), size, f, &im, false);
}

namespace {

// The track of the shape that holds raw-view byte `off`, or the track count past the end.
int track_at(const disk_shape& shape, long off)
{
    const long first = shape.track_bytes(0), rest = shape.track_bytes(1);
    const long k = off < first ? 0 : 1 + (off - first) / rest;
    return static_cast<int>(std::min<long>(k, shape.track_count()));
}

}  // namespace

std::vector<bool> file_area_tracks(const format& f)
{
    const disk_shape& shape = f.shape;
    std::vector<bool> holds(static_cast<std::size_t>(shape.track_count()), false);
    if (!shape.known()) return holds;
    for (long n = f.system_sectors; n < f.file_area_end(); ++n)
        if (const int k = track_at(shape, f.sector_offset(n)); k < shape.track_count()) holds[k] = true;
    return holds;
}

bool shape_matches(const unsigned char* bytes, std::size_t size, const format& f)
{
    const disk_shape& shape = f.shape;
    if (!shape.known()) return false;
    const frame fr = frame_of(bytes, size, f);
    int cylinders = 0, heads = 1;
    for (int i = 0; i < fr.table_entries; ++i) {
        if (!names_track(get4(bytes + track_table_offset + 4 * i), fr)) continue;
        cylinders = std::max(cylinders, i / 2 + 1);
        if (i % 2) heads = 2;
    }
    if (cylinders != shape.cylinders || heads != shape.heads) return false;
    // The physical track that holds the first file-area sector.
    const int k = track_at(shape, f.sector_offset(f.system_sectors));
    if (k == shape.track_count()) return false;
    const int index = k / shape.heads * 2 + k % shape.heads;
    if (index >= fr.table_entries) return false;
    const std::uint32_t entry = get4(bytes + track_table_offset + 4 * index);
    if (!names_track(entry, fr)) return false;
    return track_fits(bytes, read_track(bytes, entry, fr.end, &shape.layout(k)), shape.layout(k));
}

}  // namespace disk
