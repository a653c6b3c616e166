#include "reader.h"

#include <algorithm>

#include "containers.h"

namespace disk {

int shape_track(const disk_shape& shape, int index)
{
    const int cylinder = index / 2, head = index % 2;
    return cylinder < shape.cylinders && head < shape.heads ? cylinder * shape.heads + head : -1;
}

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
    const disk_shape& shape = f.shape;

    // The container's index: the tracks that make up the raw view, in its order, the raw view,
    // and the disk of sectors its pieces are of.
    const container& kind = container_of(bytes, size);
    // An image opened again builds its index in the room of the last one.
    struct lent {
        placement placed;
        image* out;
        explicit lent(image* to) : out(to)
        {
            if (out) give();
        }
        ~lent()
        {
            if (out) give();
        }
        void give()
        {
            placed.raw.swap(out->raw);
            std::swap(placed.sectors, out->sectors);
        }
    } room(out);
    placement& placed = room.placed;
    // A look that keeps nothing needs no disk of sectors, nor does a checker's: it reads the raw
    // view, and the marks and statuses of sectors it reports from the container's own records.
    placed.sectors_wanted = out != nullptr && strict;
    if (!kind.place(bytes, size, f, strict, placed) && broken()) return false;
    std::vector<placed_track>& tracks = placed.tracks;
    raw_pieces& raw = placed.raw;
    const std::vector<std::size_t>& first_piece = placed.first_piece;
    // The raw view's length, and whether every piece is a sector of seclen bytes, as on most disks.
    // A track that fits its layout holds just its layout's sectors, each held.
    std::int64_t raw_total = 0;
    bool all_alike = f.offset % f.seclen == 0, all_held = true;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const std::size_t from = first_piece[k], to = first_piece[k + 1];
        if (tracks[k].fits && static_cast<int>(to - from) == shape.layout(static_cast<int>(k)).sectors) {
            const track_layout& layout = shape.layout(static_cast<int>(k));
            raw_total += std::int64_t{layout.sectors} * layout.bytes;
            all_alike &= layout.bytes == f.seclen;
            continue;
        }
        for (std::size_t p = from; p < to; ++p) {
            raw_total += raw[p].bytes;
            all_alike &= raw[p].bytes == f.seclen;
            all_held &= raw[p].at != 0;
        }
    }
    if (raw_total < f.offset + f.logical_sectors() * f.seclen && broken()) return false;

    // Every logical sector, through the skew, to the piece that starts where it does.
    std::vector<std::uint32_t> sector_at;
    std::int64_t by_place = 0;
    const std::int64_t file_start = f.system_sectors, file_end = f.file_area_end();
    // Where every piece is a sector of seclen bytes, logical sector S of logical track T is piece
    // offset / seclen + T * sectrk + skewtab[S]: found so when asked for (logical_sector).
    if (all_alike) {
        std::size_t k = 0;  // the track of the piece last looked at
        auto track_of = [&](std::size_t p) {
            while (first_piece[k + 1] <= p) ++k;
            while (first_piece[k] > p) --k;
            return k;
        };
        for (std::int64_t t = 0; t < f.tracks; ++t) {
            const std::int64_t first = t * f.sectrk, base = f.offset / f.seclen + first;
            if (base + f.sectrk > static_cast<std::int64_t>(raw.size())) {
                if (first + f.sectrk > file_start && first < file_end && broken()) return false;
                continue;
            }
            by_place = first + f.sectrk;
            if (first + f.sectrk <= file_start || first >= file_end) continue;
            // The sectors of the file area on it: every one held, which they are where every
            // piece is.
            if (!all_held)
                for (std::int64_t n = std::max(first, file_start); n < std::min(first + f.sectrk, file_end); ++n)
                    if (raw[base + f.skewtab[n - first]].at == 0 && broken()) return false;
            for (std::size_t q = track_of(static_cast<std::size_t>(base)); q <= track_of(static_cast<std::size_t>(base + f.sectrk - 1)); ++q)
                tracks[q].file_area = true;
        }
    } else {
        sector_at.assign(static_cast<std::size_t>(f.logical_sectors()), 0);
        // Where each track starts in the raw view, and the size of its sectors when all are alike.
        std::vector<std::int64_t> track_start(tracks.size() + 1, 0);
        std::vector<int> uniform(track_start.size() - 1, 0);
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            std::int64_t length = 0;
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
        auto piece_at = [&](std::int64_t off, std::size_t& k) -> std::int64_t {
            if (k >= tracks.size() || off < track_start[k] || off >= track_start[k + 1]) {
                const auto after = std::upper_bound(track_start.begin(), track_start.end(), off);
                if (after == track_start.begin() || after == track_start.end()) return -1;
                k = static_cast<std::size_t>(after - track_start.begin() - 1);
            }
            std::int64_t at = track_start[k];
            std::size_t p = first_piece[k];
            if (uniform[k]) {
                if ((off - at) % uniform[k] != 0) return -1;
                p += static_cast<std::size_t>((off - at) / uniform[k]);
                at = off;
            } else {
                for (; p < first_piece[k + 1] && at < off; ++p) at += raw[p].bytes;
            }
            if (at != off || p >= first_piece[k + 1] || raw[p].bytes != f.seclen) return -1;
            return static_cast<std::int64_t>(p);
        };

        std::size_t k = 0;
        for (std::int64_t n = 0; n < f.logical_sectors(); ++n) {
            const std::int64_t p = piece_at(f.sector_offset(n), k);
            const bool in_file_area = n >= file_start && n < file_end;
            if (p < 0) {
                if (in_file_area && broken()) return false;
                continue;
            }
            sector_at[n] = raw[p].at ? static_cast<std::uint32_t>(p + 1) : 0;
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
        // A track the image lacks has broken the image already; a checker looks past it.
        if (t.index < 0) continue;
        if (!t.read.numbered && broken()) return false;
        const std::size_t k = static_cast<std::size_t>(&t - tracks.data());
        for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p)
            if ((raw[p].bytes != f.seclen || raw[p].sector < 0 ||
                 placed.sectors.sectors[static_cast<std::size_t>(raw[p].sector)].id.size_code != size_code_of(f.seclen)) &&
                broken())
                return false;
        const int n = static_cast<int>(first_piece[k + 1] - first_piece[k]);
        if (file_track_sectors >= 0 && n != file_track_sectors && broken()) return false;
        file_track_sectors = n;
    }

    // Writing a file-area sector must never change another track. Tracks that lie one after
    // another in the image, in the order of the raw view, as most images hold them, lie over none.
    bool one_after_another = true;
    std::uint32_t last_stop = 0;
    for (const placed_track& t : tracks) {
        if (t.index < 0 || t.read.stop <= t.read.start) continue;
        one_after_another = one_after_another && t.read.start >= last_stop;
        last_stop = t.read.stop;
    }
    if (!one_after_another) {
        std::vector<std::array<std::uint32_t, 2>> extent(tracks.size(), {0, 0});
        std::vector<bool> matters(tracks.size(), false);
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            if (tracks[k].index < 0) continue;
            extent[k] = {tracks[k].read.start, tracks[k].read.stop};
            matters[k] = tracks[k].file_area;
        }
        if (!overlapping_tracks(extent, matters).empty() && broken()) return false;
    }

    if (!out) return sound;
    out->size = size;
    out->kind = &kind;
    out->fmt = f;
    out->track_table.fill(0);
    std::copy(placed.table.begin(), placed.table.end(), out->track_table.begin());
    out->sector_at = std::move(sector_at);
    out->pieces_alike = all_alike;
    out->by_place = by_place;
    out->first_piece = all_alike ? f.offset / f.seclen : 0;
    out->unskewed = true;
    for (int s = 0; s < f.sectrk; ++s) out->unskewed &= f.skewtab[s] == s;
    // The raw view and the disk of sectors go to the image as `room` ends.
    out->raw_bytes = raw_total;
    out->missing_tracks.clear();
    if (!shape.known())
        for (const placed_track& t : tracks)
            if (t.index < 0 && t.file_area) out->missing_tracks.push_back(t.place);
    return sound;
}

}  // namespace

bool open_under(const unsigned char* bytes, std::size_t size, const format& f, image* out)
{
    // An image indexes only the bytes it holds: bytes of the caller's are taken in first.
    if (out && bytes != out->bytes.data()) {
        byte_buffer held(std::max(size, least_disk_bytes()));
        std::copy_n(bytes, size, held.begin());
        out->bytes.swap(held);
        bytes = out->bytes.data();
    }
    return build(bytes, size, f, out, true);
}

void put_marks(image& im, const disk_sector& s)
{
    if (im.kind && im.kind->put_marks) im.kind->put_marks(im.bytes.data(), s);
}

void index_what_fits(image& im, std::size_t size, const format& f)
{
    build(im.bytes.data(), size, f, &im, false);
}

std::vector<bool> file_area_tracks(const format& f)
{
    const disk_shape& shape = f.shape;
    std::vector<bool> holds(static_cast<std::size_t>(shape.track_count()), false);
    if (!shape.known()) return holds;
    // The tracks that hold raw bytes `from` to `to`.
    auto hold = [&](std::int64_t from, std::int64_t to) {
        for (int k = raw_track_at(shape, from); k <= raw_track_at(shape, to) && k < shape.track_count(); ++k) holds[k] = true;
    };
    auto hold_sectors = [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t n = first; n < end; ++n) hold(f.sector_offset(n), f.sector_offset(n) + f.seclen - 1);
    };
    // A whole logical track lies on the bytes from its first place on, in some order, and whole
    // tracks one after another on one run of bytes; sectors of a logical track the file area
    // takes only part of lie each where the skew puts it.
    const std::int64_t start = f.system_sectors, end = f.file_area_end();
    const std::int64_t whole_from = (start + f.sectrk - 1) / f.sectrk * f.sectrk, whole_to = end / f.sectrk * f.sectrk;
    if (whole_from >= whole_to) {
        hold_sectors(start, end);
        return holds;
    }
    hold_sectors(start, whole_from);
    hold(f.offset + whole_from * std::int64_t{f.seclen}, f.offset + whole_to * std::int64_t{f.seclen} - 1);
    hold_sectors(whole_to, end);
    return holds;
}

}  // namespace disk
