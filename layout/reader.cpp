#include "reader.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace disk {

void prefer_heap()
{
#ifdef __GLIBC__
    static const bool done = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    (void)done;
#endif
}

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

namespace {

// A sector header numbers its sector in one byte.
constexpr long sector_numbers = 256;

// Reads one track's records into `into` (appended), as read_track does; the track's summary
// in `t` (its sectors left empty).
void read_records(const unsigned char* bytes, std::uint32_t entry, long end, const track_layout* expected,
                  std::vector<sector_ref>& into, track_read& t)
{
    t.start = entry;
    const std::size_t first = into.size();
    long at = entry;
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
    const auto begin = into.begin() + static_cast<long>(first);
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

track_read read_track(const unsigned char* bytes, std::uint32_t entry, long end, const track_layout* expected)
{
    track_read t;
    std::vector<sector_ref> sectors;
    read_records(bytes, entry, end, expected, sectors, t);
    t.sectors = std::move(sectors);
    return t;
}

namespace {

// Whether the sectors [first, last) of a track read as `layout` are exactly that.
bool fits(const unsigned char* bytes, const sector_ref* first, const sector_ref* last, const track_layout& layout)
{
    if (last - first != layout.sectors) return false;
    const int code = size_code_of(layout.bytes);
    for (int r = 0; r < layout.sectors; ++r) {
        const sector_ref& s = first[r];
        const unsigned char* head = bytes + s.at - sector_header_bytes;
        if (s.number != r + 1 || head[head_n] != code || header_field2(head, head_size) != layout.bytes) return false;
    }
    return true;
}

}  // namespace

bool track_fits(const unsigned char* bytes, const track_read& t, const track_layout& layout)
{
    return t.whole && t.numbered && fits(bytes, t.sectors.data(), t.sectors.data() + t.sectors.size(), layout);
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

int shape_track(const disk_shape& shape, int index)
{
    const int cylinder = index / 2, head = index % 2;
    return cylinder < shape.cylinders && head < shape.heads ? cylinder * shape.heads + head : -1;
}

namespace {

// A track of the raw view: what was read of it (its extent), and whether it holds part of the
// file area.
struct placed_track {
    int index = -1;  // track-table index; -1: the image does not hold it
    track_read read;
    bool fits = false;
    bool file_area = false;
};

// The tracks of a shape, each where the shape puts it: its sectors by number when it fits its
// layout, else by place (strict) or not at all (a checker's look).
void place_shaped(const unsigned char* bytes, const frame& fr, const disk_shape& shape, bool strict,
                  std::vector<placed_track>& tracks, std::vector<raw_piece>& raw, std::vector<std::size_t>& first_piece)
{
    const int count = shape.track_count();
    tracks.assign(static_cast<std::size_t>(count), {});
    first_piece.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int k = 0; k < count; ++k) first_piece[k + 1] = first_piece[k] + static_cast<std::size_t>(shape.layout(k).sectors);
    raw.resize(first_piece.back());
    for (int k = 0; k < count; ++k)
        for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p) raw[p] = {0, shape.layout(k).bytes};
    std::array<bool, 256> seen;
    for (int i = 0; i < fr.table_entries; ++i) {
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        const int k = shape_track(shape, i);
        if (k < 0 || !names_track(entry, fr)) continue;
        const track_layout& layout = shape.layout(k);
        const long stride = sector_header_bytes + layout.bytes;
        if (long{entry} + layout.sectors * stride > fr.end) continue;
        placed_track& t = tracks[k];
        t.index = i;
        t.read.whole = true;
        t.read.start = entry;
        t.read.stop = static_cast<std::uint32_t>(entry + layout.sectors * stride);
        // By number, as long as every record is a sector of the layout, numbered 1 to n once each.
        raw_piece* to = raw.data() + first_piece[k];
        const int code = size_code_of(layout.bytes);
        std::fill_n(seen.begin(), layout.sectors + 1, false);
        bool fits = true;
        for (int r = 0; r < layout.sectors && fits; ++r) {
            const unsigned char* head = bytes + entry + r * stride;
            const int number = head[head_r];
            fits = number >= 1 && number <= layout.sectors && !seen[number] && head[head_n] == code &&
                   header_field2(head, head_size) == layout.bytes;
            if (!fits) break;
            seen[number] = true;
            to[number - 1] = {static_cast<std::uint32_t>(entry + r * stride + sector_header_bytes), layout.bytes};
        }
        t.fits = t.read.numbered = fits;
        if (fits) continue;
        for (int r = 0; r < layout.sectors; ++r)
            to[r] = {strict ? static_cast<std::uint32_t>(entry + r * stride + sector_header_bytes) : 0, layout.bytes};
    }
}

// Without a shape: the tracks the table lists, one after another, each as its headers say.
void place_listed(const unsigned char* bytes, const frame& fr, std::vector<placed_track>& tracks,
                  std::vector<raw_piece>& raw, std::vector<std::size_t>& first_piece)
{
    std::vector<sector_ref> sectors;
    first_piece.assign(1, 0);
    for (int i = 0; i < fr.table_entries; ++i) {
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        if (!names_track(entry, fr)) continue;
        placed_track t;
        sectors.clear();
        read_records(bytes, entry, fr.end, nullptr, sectors, t.read);
        if (!t.read.whole) continue;
        t.index = i;
        for (const sector_ref& s : sectors) raw.push_back({s.at, s.bytes});
        tracks.push_back(t);
        first_piece.push_back(raw.size());
    }
}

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

    // The tracks that make up the raw view, in its order, and the raw view: every sector of
    // every track, by number where the track is numbered, by place otherwise, and where the
    // shape has a track the image lacks (or, for a checker, one that does not fit it), its
    // bytes unheld.
    std::vector<placed_track> tracks;
    std::vector<raw_piece> raw;
    std::vector<std::size_t> first_piece;
    if (shape.known())
        place_shaped(bytes, fr, shape, strict, tracks, raw, first_piece);
    else
        place_listed(bytes, fr, tracks, raw, first_piece);
    long raw_total = 0;
    for (const raw_piece& p : raw) raw_total += p.bytes;
    if (raw_total < f.offset + f.logical_sectors() * f.seclen && broken()) return false;

    // Every logical sector, through the skew, to the piece that starts where it does.
    std::vector<std::uint32_t> sector_at(static_cast<std::size_t>(f.logical_sectors()), 0);
    const long file_start = f.system_sectors, file_end = f.file_area_end();
    // Where every piece is a sector of seclen bytes, as on most disks, logical sector S of
    // logical track T is piece offset / seclen + T * sectrk + skewtab[S].
    const bool all_alike = f.offset % f.seclen == 0 &&
                           std::all_of(raw.begin(), raw.end(), [&](const raw_piece& p) { return p.bytes == f.seclen; });
    if (all_alike) {
        std::size_t k = 0;  // the track of the piece last looked at
        auto track_of = [&](std::size_t p) {
            while (first_piece[k + 1] <= p) ++k;
            while (first_piece[k] > p) --k;
            return k;
        };
        for (long t = 0; t < f.tracks; ++t) {
            const long first = t * f.sectrk, base = f.offset / f.seclen + first;
            if (base + f.sectrk > static_cast<long>(raw.size())) {
                if (first + f.sectrk > file_start && first < file_end && broken()) return false;
                continue;
            }
            for (int s = 0; s < f.sectrk; ++s) sector_at[first + s] = raw[base + f.skewtab[s]].at;
            if (first + f.sectrk <= file_start || first >= file_end) continue;
            for (long n = std::max(first, file_start); n < std::min(first + f.sectrk, file_end); ++n)
                if (sector_at[n] == 0 && broken()) return false;
            for (std::size_t q = track_of(static_cast<std::size_t>(base)); q <= track_of(static_cast<std::size_t>(base + f.sectrk - 1)); ++q)
                tracks[q].file_area = true;
        }
    } else {
        // Where each track starts in the raw view, and the size of its sectors when all are alike.
        std::vector<long> track_start(tracks.size() + 1, 0);
        std::vector<int> uniform(tracks.size(), 0);
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            long length = 0;
            int alike = first_piece[k] < first_piece[k + 1] ? raw[first_piece[k]].bytes : 0;
            for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p) {
                length += raw[p].bytes;
                if (raw[p].bytes != alike) alike = 0;
            }
            track_start[k + 1] = track_start[k] + length;
            uniform[k] = alike;
        }
        // The piece of seclen bytes that starts at raw byte `off`, and its track (looked for from
        // `k`, the last one found: sectors come mostly in track order); -1 for none.
        auto piece_at = [&](long off, std::size_t& k) -> long {
            if (k >= tracks.size() || off < track_start[k] || off >= track_start[k + 1]) {
                const auto after = std::upper_bound(track_start.begin(), track_start.end(), off);
                if (after == track_start.begin() || after == track_start.end()) return -1;
                k = static_cast<std::size_t>(after - track_start.begin() - 1);
            }
            long at = track_start[k];
            std::size_t p = first_piece[k];
            if (uniform[k]) {
                if ((off - at) % uniform[k] != 0) return -1;
                p += static_cast<std::size_t>((off - at) / uniform[k]);
                at = off;
            } else {
                for (; p < first_piece[k + 1] && at < off; ++p) at += raw[p].bytes;
            }
            if (at != off || p >= first_piece[k + 1] || raw[p].bytes != f.seclen) return -1;
            return static_cast<long>(p);
        };

        std::size_t k = 0;
        for (long n = 0; n < f.logical_sectors(); ++n) {
            const long p = piece_at(f.sector_offset(n), k);
            const bool in_file_area = n >= file_start && n < file_end;
            if (p < 0) {
                if (in_file_area && broken()) return false;
                continue;
            }
            sector_at[n] = raw[p].at;
            if (!in_file_area) continue;
            if (raw[p].at == 0 && broken()) return false;
            tracks[k].file_area = true;
        }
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
        const std::size_t k = static_cast<std::size_t>(&t - tracks.data());
        for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p)
            if ((raw[p].bytes != f.seclen || bytes[raw[p].at - sector_header_bytes + head_n] != size_code_of(f.seclen)) &&
                broken())
                return false;
        const int n = static_cast<int>(first_piece[k + 1] - first_piece[k]);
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
    for (long n = f.system_sectors; n < f.file_area_end();) {
        // A whole logical track lies on the bytes from its first place on, in some order.
        const bool whole = n % f.sectrk == 0 && n + f.sectrk <= f.file_area_end();
        const long from = whole ? f.offset + n * long{f.seclen} : f.sector_offset(n);
        const long to = from + (whole ? f.sectrk : 1) * long{f.seclen} - 1;
        for (int k = track_at(shape, from); k <= track_at(shape, to) && k < shape.track_count(); ++k) holds[k] = true;
        n += whole ? f.sectrk : 1;
    }
    return holds;
}

bool shape_matches(const unsigned char* bytes, std::size_t size, const format& f)
{
    const disk_shape& shape = f.shape;
    if (!shape.known()) return false;
    const frame whole = frame_of(bytes, size, f);
    frame fr = whole;
    fr.end = std::min(fr.end, static_cast<long>(size));
    // The tracks the table lists count, also those of a file cut short: within the length its
    // header says it has.
    frame listed = whole;
    listed.end = std::max(whole.end, whole.size_field);
    int cylinders = 0, heads = 1;
    for (int i = 0; i < fr.table_entries; ++i) {
        if (!names_track(get4(bytes + track_table_offset + 4 * i), listed)) continue;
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
