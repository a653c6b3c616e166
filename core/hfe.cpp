#include "hfe.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "disk.h"

namespace disk {

namespace {

constexpr std::string_view signature_v1 = "HXCPICFE", signature_v3 = "HXCHFEV3";

// ---- Bit cells. ----

// A byte of the file with its cells in the order they pass the head, the first one highest.
constexpr std::array<unsigned char, 256> make_reversed()
{
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (int k = 0; k < 8; ++k) r |= (b >> k & 1u) << (7 - k);
        t[b] = static_cast<unsigned char>(r);
    }
    return t;
}
constexpr std::array<unsigned char, 256> reversed = make_reversed();

// CRC-CCITT as the controllers compute it: polynomial 0x1021, preset 0xFFFF, highest bit first.
constexpr std::array<std::uint16_t, 256> make_crc_table()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b << 8;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1) & 0xFFFF;
        t[b] = static_cast<std::uint16_t>(crc);
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();
constexpr std::uint16_t crc_add(std::uint16_t crc, unsigned char b)
{
    return static_cast<std::uint16_t>(crc << 8 ^ crc_table[(crc >> 8 ^ b) & 0xFF]);
}
constexpr std::uint16_t crc_preset = 0xFFFF;
constexpr unsigned char sync_byte = 0xA1, index_sync_byte = 0xC2;
// The CRC once the three A1 of an MFM mark have passed.
constexpr std::uint16_t crc_after_sync = crc_add(crc_add(crc_add(crc_preset, sync_byte), sync_byte), sync_byte);
static_assert(crc_after_sync == 0xCDB4, "the controllers' CRC after A1 A1 A1");

// The marks, and the clock patterns of FM's.
constexpr unsigned char index_mark = 0xFC, id_mark = 0xFE, data_mark = 0xFB, deleted_mark = 0xF8;
constexpr unsigned char fm_clock = 0xFF, fm_mark_clock = 0xC7, fm_index_clock = 0xD7;

// MFM: the 16 cells of a byte (clock, data, highest bit first) after a data bit `previous`; a
// clock cell is 1 between two data bits of 0. A sync byte is A1 (or C2) with one clock missing.
constexpr std::uint16_t mfm_word(bool previous, unsigned char b)
{
    unsigned w = 0;
    for (int k = 7; k >= 0; --k) {
        const bool d = b >> k & 1;
        w = w << 2 | (!previous && !d ? 2u : 0u) | (d ? 1u : 0u);
        previous = d;
    }
    return static_cast<std::uint16_t>(w);
}
constexpr std::uint16_t mfm_sync = 0x4489, mfm_index_sync = 0x5224;
static_assert(mfm_sync == (mfm_word(false, sync_byte) & ~0x0020), "A1 with the clock between bits 4 and 3 missing");
static_assert(mfm_sync == (mfm_word(true, sync_byte) & ~0x0020), "after a sync byte as after a zero");
static_assert(mfm_index_sync == (mfm_word(false, index_sync_byte) & ~0x0080), "C2 with the clock between bits 3 and 2 missing");

// FM as this container keeps it: clock and data cells by turns, each cell as a 0 and the cell.
constexpr std::uint32_t fm_cells(unsigned char clock, unsigned char data)
{
    std::uint32_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 4 | static_cast<std::uint32_t>(clock >> k & 1) << 2 | static_cast<std::uint32_t>(data >> k & 1);
    return v;
}
static_assert(fm_cells(fm_clock, 0xFF) == 0x55555555 && fm_cells(fm_clock, 0x00) == 0x44444444,
              "an FM gap byte FF reads AA AA and 00 reads 22 22, least significant cell first");
constexpr std::uint32_t fm_sync_cells = fm_cells(fm_clock, 0x00);
constexpr std::uint32_t fm_id_cells = fm_cells(fm_mark_clock, id_mark), fm_data_cells = fm_cells(fm_mark_clock, data_mark),
                        fm_deleted_cells = fm_cells(fm_mark_clock, deleted_mark);

// The cells of a byte written, by table: MFM's after a data bit of 0 and of 1, FM's with the clock.
template <class T, class F>
constexpr std::array<T, 256> table_of(F f)
{
    std::array<T, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = f(static_cast<unsigned char>(b));
    return t;
}
constexpr std::array<std::uint16_t, 256> mfm_after_zero = table_of<std::uint16_t>([](unsigned char b) { return mfm_word(false, b); });
constexpr std::array<std::uint16_t, 256> mfm_after_one = table_of<std::uint16_t>([](unsigned char b) { return mfm_word(true, b); });
constexpr std::array<std::uint32_t, 256> fm_with_clock = table_of<std::uint32_t>([](unsigned char b) { return fm_cells(fm_clock, b); });

// A search for a pattern of 16 or 32 cells at any cell: the pattern's cells that the byte after
// the one a match begins in holds whole (cells 8 - s to 15 - s of the pattern, for a match at
// cell s of its first byte). A byte that is none of those, for any s, begins no match in the
// byte before it: most bytes of a track are passed over by one look in this table.
template <std::size_t N>
constexpr std::array<unsigned char, 256> starts_before(const std::array<std::uint32_t, N>& patterns, int cells)
{
    std::array<unsigned char, 256> t{};
    for (std::uint32_t p : patterns)
        for (int s = 0; s < 8; ++s) t[p >> (cells - 16 + s) & 0xFF] = static_cast<unsigned char>(t[p >> (cells - 16 + s) & 0xFF] | 1u << s);
    return t;
}

// The data bits of 8 cells: the second, fourth, sixth and eighth.
constexpr std::array<unsigned char, 256> make_odd_cells()
{
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>((b >> 3 & 8) | (b >> 2 & 4) | (b >> 1 & 2) | (b & 1));
    return t;
}
constexpr std::array<unsigned char, 256> odd_cells = make_odd_cells();
constexpr unsigned char mfm_data(std::uint16_t w) { return static_cast<unsigned char>(odd_cells[w >> 8] << 4 | odd_cells[w & 0xFF]); }
constexpr unsigned char fm_data(std::uint32_t v)
{
    unsigned d = 0;
    for (int k = 3; k >= 0; --k) {
        const unsigned byte = v >> (8 * k) & 0xFF;
        d = d << 2 | (byte >> 3 & 2) | (byte & 1);
    }
    return static_cast<unsigned char>(d);
}
static_assert(mfm_data(mfm_word(false, 0x5A)) == 0x5A && mfm_data(mfm_sync) == sync_byte, "MFM data back from its cells");
static_assert(fm_data(fm_cells(fm_mark_clock, id_mark)) == id_mark, "FM data back from its cells");

// The bytes of the recording that a mark and the fields around it take, and the cells a byte takes.
struct recording_shape {
    int cells_per_byte;      // 16 in MFM; 32 in FM, written at twice its rate
    unsigned char gap;       // the gap byte
    int gap4a, sync, gap1, gap2;
    int mark_bytes;          // the sync bytes and the mark
    int window;              // the bytes after an ID's CRC within which its data mark begins
    int least_gap3;
    std::array<int, hfe_last_size_code + 1> gap3;  // the classic gap 3 by size code
};
constexpr recording_shape mfm_shape{16, 0x4E, 80, 12, 50, 22, 4, 43, 16, {54, 54, 84, 116, 255, 255, 255}};
constexpr recording_shape fm_shape{32, 0xFF, 40, 6, 26, 11, 1, 30, 8, {27, 42, 58, 138, 255, 255, 255}};
const recording_shape& shape_of(recording r) { return r == recording::fm ? fm_shape : mfm_shape; }

// The recording bytes of the start of a track (gap 4a, the index mark, gap 1), of an ID field
// with its sync, and of a data field but its data (gap 2, sync, mark, CRC).
constexpr int start_bytes(const recording_shape& s) { return s.gap4a + s.sync + s.mark_bytes + s.gap1; }
constexpr int id_bytes(const recording_shape& s) { return s.sync + s.mark_bytes + 4 + 2; }
constexpr int data_field_bytes(const recording_shape& s) { return s.gap2 + s.sync + s.mark_bytes + 2; }
static_assert(start_bytes(mfm_shape) == 146 && id_bytes(mfm_shape) == 22 && data_field_bytes(mfm_shape) == 40);
static_assert(start_bytes(fm_shape) == 73 && id_bytes(fm_shape) == 13 && data_field_bytes(fm_shape) == 20);

std::string where(int cylinder, int head)
{
    return "track " + std::to_string(cylinder) + " side " + std::to_string(head);
}

unsigned get2(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

void put2(unsigned char* p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}

bool is_fm(unsigned char encoding) { return encoding == hfe_ibm_fm || encoding == hfe_emu_fm; }

// ---- Reading a side's cells. ----

// A side's cells, the first one highest in each byte: the track's, then the track's again, so
// that a field that runs past the end is read on from the start as the disk turns; then zero
// bytes, so that a look at a few cells past the end stays in the buffer.
struct cell_stream {
    std::vector<unsigned char> b;
    std::size_t count = 0;  // cells, both copies
    std::size_t track = 0;  // the track's cells

    static constexpr std::size_t padding = 8;

    void clear()
    {
        b.clear();
        count = track = 0;
    }
    // The low `k` bits of `v`, highest first.
    void push(unsigned v, int k)
    {
        if (k == 8) {
            // A whole byte: into the end of the last one and the start of a new one.
            const unsigned r = count % 8;
            if (r) b.back() = static_cast<unsigned char>(b.back() | (v & 0xFF) >> r);
            b.push_back(static_cast<unsigned char>(r ? v << (8 - r) : v));
            count += 8;
            return;
        }
        for (int i = k - 1; i >= 0; --i) {
            if (count % 8 == 0) b.push_back(0);
            if (v >> i & 1) b.back() = static_cast<unsigned char>(b.back() | 0x80u >> (count % 8));
            ++count;
        }
    }
    // The cells from `p` on: 16 or 32 of them.
    std::uint16_t get16(std::size_t p) const
    {
        const unsigned char* q = b.data() + p / 8;
        const std::uint32_t x = static_cast<std::uint32_t>(q[0]) << 16 | static_cast<std::uint32_t>(q[1]) << 8 | q[2];
        return static_cast<std::uint16_t>(x >> (8 - p % 8));
    }
    std::uint32_t get32(std::size_t p) const
    {
        const unsigned char* q = b.data() + p / 8;
        std::uint64_t x = 0;
        for (int k = 0; k < 5; ++k) x = x << 8 | q[k];
        return static_cast<std::uint32_t>(x >> (8 - p % 8));
    }
};

// Gathers side `side`'s `n` bytes of a cylinder's cells (version 3: with the opcodes acted on).
void gather(const unsigned char* cylinder, std::size_t n, int side, bool v3, cell_stream& c)
{
    c.clear();
    c.b.reserve(2 * n + cell_stream::padding + 1);
    if (!v3) {
        // Each side's 256 bytes of a block, their cells turned first highest; then again.
        c.b.resize(n);
        for (std::size_t i = 0; i < n; i += hfe_half_block) {
            const unsigned char* from = cylinder + i / hfe_half_block * hfe_block_bytes + hfe_half_block * static_cast<std::size_t>(side);
            std::transform(from, from + std::min(hfe_half_block, n - i), c.b.begin() + static_cast<std::ptrdiff_t>(i),
                           [](unsigned char x) { return reversed[x]; });
        }
        c.b.resize(2 * n);
        std::copy_n(c.b.begin(), n, c.b.begin() + static_cast<std::ptrdiff_t>(n));
        c.track = 8 * n;
        c.count = 2 * c.track;
        c.b.resize(c.b.size() + cell_stream::padding, 0);
        return;
    }
    const auto at = [&](std::size_t i) { return reversed[cylinder[i / hfe_half_block * hfe_block_bytes + hfe_half_block * static_cast<std::size_t>(side) + i % hfe_half_block]]; };
    constexpr unsigned opcode = 0xF0, no_op = 0xF0, index = 0xF1, bit_rate = 0xF2, skip_bits = 0xF3, random = 0xF4;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = at(i);
        if (!v3 || (v & 0xF0) != opcode || v > random) {
            c.push(v, 8);
            continue;
        }
        switch (v) {
        case no_op:
        case index:
            break;
        case bit_rate:  // the rate byte is passed over: the cells are read the same
            ++i;
            break;
        case skip_bits:  // a count, then a byte whose first `count` cells are not cells of the track
            if (i + 2 < n) {
                const int skip = std::min<int>(at(i + 1), 8);
                c.push(at(i + 2) & ((1u << (8 - skip)) - 1), 8 - skip);
            }
            i += 2;
            break;
        case random:  // weak cells: read as no flux, which no mark or CRC matches by chance
            c.push(0, 8);
            break;
        default:
            break;
        }
    }
    c.track = c.count;
    // The track again: it begins at bit 0, so its bytes are its cells.
    const std::size_t whole = c.track / 8, rest = c.track % 8;
    if (rest == 0) {
        c.b.resize(2 * whole);
        std::copy_n(c.b.begin(), whole, c.b.begin() + static_cast<std::ptrdiff_t>(whole));
        c.count *= 2;
    } else {
        for (std::size_t k = 0; k < whole; ++k) c.push(c.b[k], 8);
        c.push(static_cast<unsigned>(c.b[whole] >> (8 - rest)), static_cast<int>(rest));
    }
    c.b.resize(c.b.size() + cell_stream::padding, 0);
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

constexpr auto sync_before = starts_before(std::array<std::uint32_t, 1>{mfm_sync}, 16);
constexpr auto fm_mark_before = starts_before(std::array<std::uint32_t, 3>{fm_id_cells, fm_data_cells, fm_deleted_cells}, 32);

// The first cell p in [from, limit) at which MFM's sync begins, with its 16 cells inside the
// stream; or none.
std::size_t find_sync(const cell_stream& c, std::size_t from, std::size_t limit)
{
    if (c.count < 16) return none;
    limit = std::min(limit, c.count - 15);
    const unsigned char* b = c.b.data();
    for (std::size_t i = from / 8; i * 8 < limit; ++i) {
        unsigned shifts = sync_before[b[i + 1]];
        if (!shifts) continue;
        const std::uint32_t x = static_cast<std::uint32_t>(b[i]) << 16 | static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i + 2];
        for (unsigned s = 0; shifts; ++s, shifts >>= 1) {
            if (!(shifts & 1) || (x >> (8 - s) & 0xFFFF) != mfm_sync) continue;
            const std::size_t p = i * 8 + s;
            if (p >= from && p < limit) return p;
        }
    }
    return none;
}

// The first cell p in [from, limit) at which an FM ID or data mark begins; or none.
std::size_t find_fm_mark(const cell_stream& c, std::size_t from, std::size_t limit)
{
    if (c.count < 32) return none;
    limit = std::min(limit, c.count - 31);
    const unsigned char* b = c.b.data();
    for (std::size_t i = from / 8; i * 8 < limit; ++i) {
        unsigned shifts = fm_mark_before[b[i + 1]];
        if (!shifts) continue;
        std::uint64_t x = 0;
        for (std::size_t k = 0; k < 5; ++k) x = x << 8 | b[i + k];
        for (unsigned s = 0; shifts; ++s, shifts >>= 1) {
            if (!(shifts & 1)) continue;
            const std::uint32_t v = static_cast<std::uint32_t>(x >> (8 - s));
            if (v != fm_id_cells && v != fm_data_cells && v != fm_deleted_cells) continue;
            const std::size_t p = i * 8 + s;
            if (p >= from && p < limit) return p;
        }
    }
    return none;
}

// A mark found: where its sync begins (the mark itself in FM), where the mark byte is, its value.
struct found_mark {
    std::size_t sync = none, at = 0;
    unsigned char value = 0;
};

// Finds the sectors of one side's cells in one recording, appending them to `t` and their data
// to `out`. False where the data passes what an image holds (with `why`).
bool scan(const cell_stream& c, recording r, decoded_track& t, decoded_disk& out, std::string& why)
{
    const bool fm = r == recording::fm;
    const recording_shape& shape = shape_of(r);
    const std::size_t per = static_cast<std::size_t>(shape.cells_per_byte);
    const auto byte_at = [&](std::size_t p) { return fm ? fm_data(c.get32(p)) : mfm_data(c.get16(p)); };
    // The next mark whose sync begins in [from, limit): in MFM after two syncs at least (a
    // controller looks for three; one may be lost where the stream slips); in FM after a byte of
    // 00 (the cells before the mark, which lie at the end of the track for a mark at its start).
    // Cells of noise seldom look like either.
    const auto next_mark = [&](std::size_t from, std::size_t limit) {
        found_mark m;
        for (;; from = m.sync + 1) {
            if (fm) {
                m.sync = m.at = find_fm_mark(c, from, limit);
                if (m.sync == none) return m;
                const std::size_t before = m.sync >= 32 ? m.sync - 32 : m.sync + c.track >= 32 ? m.sync + c.track - 32 : none;
                if (before == none || c.get32(before) != fm_sync_cells) continue;
                m.value = fm_data(c.get32(m.at));
                return m;
            }
            m.sync = find_sync(c, from, limit);
            if (m.sync == none) return m;
            m.at = m.sync + 16;
            while (m.at + 16 <= c.count && c.get16(m.at) == mfm_sync) m.at += 16;
            if (m.at == m.sync + 16) continue;
            m.value = m.at + 16 <= c.count ? mfm_data(c.get16(m.at)) : 0;
            return m;
        }
    };
    // The CRC of a field from its mark on.
    const auto field_crc = [&](unsigned char mark, std::size_t from, std::size_t bytes) {
        std::uint16_t crc = crc_add(fm ? crc_preset : crc_after_sync, mark);
        for (std::size_t k = 0; k < bytes; ++k) crc = crc_add(crc, byte_at(from + k * per));
        return crc;
    };

    const std::size_t window = static_cast<std::size_t>(shape.window) * per;
    std::size_t open = none, open_end = 0;  // the last ID whose data mark may still come
    std::size_t p = 0;
    while (true) {
        // IDs are taken where their sync begins before the end of the track; past it, only the
        // open ID's data mark.
        const std::size_t limit = open == none ? c.track : std::max(c.track, open_end + window + 1);
        const found_mark m = next_mark(p, limit);
        if (m.sync == none) break;
        const std::size_t body = m.at + per;
        if (body > c.count) break;
        if (m.value == id_mark) {
            if (m.sync >= c.track || body + 6 * per > c.count) break;
            if (open != none) t.sectors[open].flags |= sector_no_data;
            unsigned char id[6];
            for (std::size_t k = 0; k < 6; ++k) id[k] = byte_at(body + k * per);
            decoded_sector& s = t.sectors.emplace_back();
            s.id = {id[0], id[1], id[2], id[3]};
            s.density = r;
            s.at = static_cast<std::uint32_t>(out.data.size());
            if (field_crc(id_mark, body, 4) != (id[4] << 8 | id[5])) s.flags |= sector_id_error;
            open = t.sectors.size() - 1;
            open_end = body + 6 * per;
            p = open_end;
            continue;
        }
        if ((m.value == data_mark || m.value == deleted_mark) && open != none && m.sync <= open_end + window) {
            decoded_sector& s = t.sectors[open];
            open = none;
            const std::size_t n = s.id.size_code <= hfe_last_size_code ? std::size_t{128} << s.id.size_code : 0;
            if (n == 0 || body + (n + 2) * per > c.count) {
                // A size no track holds, or data longer than the track twice: none is read.
                s.flags |= sector_no_data;
                p = body;
                continue;
            }
            if (out.data.size() + n > static_cast<std::size_t>(max_image_bytes)) {
                why = where(t.cylinder, t.head) + ": the sectors' data passes 16 MiB, the most an image holds";
                return false;
            }
            s.at = static_cast<std::uint32_t>(out.data.size());
            s.bytes = static_cast<std::uint32_t>(n);
            std::uint16_t crc = crc_add(fm ? crc_preset : crc_after_sync, m.value);
            out.data.resize(out.data.size() + n);
            unsigned char* into = out.data.data() + s.at;
            if (fm) {
                for (std::size_t k = 0; k < n; ++k) crc = crc_add(crc, into[k] = fm_data(c.get32(body + k * per)));
            } else {
                for (std::size_t k = 0; k < n; ++k) crc = crc_add(crc, into[k] = mfm_data(c.get16(body + k * per)));
            }
            const unsigned stored = static_cast<unsigned>(byte_at(body + n * per)) << 8 | byte_at(body + (n + 1) * per);
            if (m.value == deleted_mark) s.flags |= sector_deleted;
            const bool sound = crc == stored;
            if (!sound) s.flags |= sector_data_error;
            // Past sound data; into data in error, where the marks of a sector written over it
            // may lie.
            p = sound ? body + (n + 2) * per : body;
            continue;
        }
        // Another mark, or a data mark of no ID: passed over.
        if (m.sync >= c.track) break;
        p = body;
    }
    if (open != none) t.sectors[open].flags |= sector_no_data;
    return true;
}

}  // namespace

bool hfe_recognise(const unsigned char* bytes, std::size_t size)
{
    if (size < hfe_signature_bytes) return false;
    const std::string_view head(reinterpret_cast<const char*>(bytes), hfe_signature_bytes);
    return head == signature_v1 || head == signature_v3;
}

bool hfe_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why)
{
    out = decoded_disk{};
    why.clear();
    if (!hfe_recognise(bytes, size)) {
        why = "the file does not begin with \"HXCPICFE\" or \"HXCHFEV3\", as an hfe file does";
        return false;
    }
    if (size < static_cast<std::size_t>(hfe_header_fields)) {
        why = "the file ends inside its header";
        return false;
    }
    const bool v3 = std::string_view(reinterpret_cast<const char*>(bytes), hfe_signature_bytes) == signature_v3;
    const int cylinders = bytes[hfe_cylinders], sides = bytes[hfe_sides];
    if (sides < 1 || sides > 2) {
        why = "the header gives " + std::to_string(sides) + " sides";
        return false;
    }
    const std::size_t list_block = get2(bytes + hfe_track_list);
    if (list_block == 0) {
        why = "the header puts the track list in block 0, the header's own";
        return false;
    }
    const std::size_t list = list_block * hfe_block_bytes;
    if (list > size || size - list < static_cast<std::size_t>(cylinders) * hfe_track_entry) {
        why = "the track list runs past the end of the file";
        return false;
    }
    const int rate = static_cast<int>(get2(bytes + hfe_bit_rate));
    out.write_protected = bytes[hfe_write_allowed] == 0;
    const unsigned char encoding = bytes[hfe_encoding];
    const unsigned char own[2] = {bytes[hfe_track0_side0_alternate] == 0 ? bytes[hfe_track0_side0_encoding] : encoding,
                                  bytes[hfe_track0_side1_alternate] == 0 ? bytes[hfe_track0_side1_encoding] : encoding};

    // Sound MFM data takes 16 cells a byte: a file holds about half its size in data.
    out.data.reserve(std::min<std::size_t>(size / 2, static_cast<std::size_t>(max_image_bytes)));
    cell_stream cells;
    for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
        const unsigned char* entry = bytes + list + hfe_track_entry * static_cast<std::size_t>(cylinder);
        const std::size_t start = get2(entry) * hfe_block_bytes, side_bytes = get2(entry + 2) / 2;
        for (int side = 0; side < sides; ++side) {
            decoded_track t;
            t.cylinder = cylinder;
            t.head = side;
            t.rate_kbps = rate;
            if (side_bytes > 0) {
                const std::size_t last = start + (side_bytes - 1) / hfe_half_block * hfe_block_bytes +
                                         hfe_half_block * static_cast<std::size_t>(side) + (side_bytes - 1) % hfe_half_block;
                if (last >= size) {
                    why = where(cylinder, side) + ": its bit cells run past the end of the file";
                    return false;
                }
            }
            gather(bytes + std::min(start, size), side_bytes, side, v3, cells);
            const recording first = is_fm(cylinder == 0 ? own[side] : encoding) ? recording::fm : recording::mfm;
            t.density = first;
            if (!scan(cells, first, t, out, why)) return false;
            if (t.sectors.empty()) {
                const recording other = first == recording::fm ? recording::mfm : recording::fm;
                if (!scan(cells, other, t, out, why)) return false;
                if (!t.sectors.empty()) t.density = other;
            }
            out.tracks.push_back(std::move(t));
        }
    }
    return true;
}

// ---- Writing. ----

namespace {

constexpr int most_cylinders = 255;
constexpr int usual_rate = 250, fast_rate = 500;
constexpr int slow_rpm = 300, fast_rpm = 360;
// A side's bytes in one revolution: 2 * rate cells a millisecond for 60,000 / rpm milliseconds.
constexpr std::size_t revolution_bytes(int rate, int rpm) { return static_cast<std::size_t>(rate) * 2 * 60000 / static_cast<std::size_t>(rpm) / 8; }
static_assert(revolution_bytes(usual_rate, slow_rpm) == 12500 && revolution_bytes(fast_rate, fast_rpm) == 20833);

// A loss, and where on the disk it is (cylinder * 2 + head; -1 for the disk as a whole).
struct said {
    int at;
    std::string line;
};

// "track 3 side 0 is X", "track 3 side 0 and 2 more tracks are X", "every track is X".
void say_tracks(const std::vector<std::pair<int, std::string>>& places, std::size_t tracks, const std::string& what,
                const std::string& tail, std::vector<said>& out)
{
    if (places.empty()) return;
    const std::size_t more = places.size() - 1;
    if (places.size() == tracks && tracks > 1)
        out.push_back({places.front().first, "every track is " + what + tail});
    else if (more == 0)
        out.push_back({places.front().first, places.front().second + " is " + what + tail});
    else
        out.push_back({places.front().first, places.front().second + " and " + std::to_string(more) + " more track" +
                                                 (more == 1 ? "" : "s") + " are " + what + tail});
}

bool blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\0' || c == '\r' || c == '\n' || c == '\t'; });
}

// The rate a track is written at: a disk at 300 kbps is one at 250 read in a 360 RPM drive.
int written_rate(int kbps) { return kbps == 0 || kbps == 300 ? usual_rate : kbps; }
bool rate_written(int kbps) { return kbps == usual_rate || kbps == fast_rate; }

bool has_data(const decoded_sector& s) { return !(s.flags & sector_no_data) && s.bytes > 0 && s.id.size_code <= hfe_last_size_code; }

// What a track takes in recording bytes but for its gaps 3, and how many of those it has.
struct track_extent {
    std::size_t fixed = 0, gaps = 0;
    int code = 0;  // the largest size code of its sectors
};
track_extent extent_of(const decoded_track& t, const recording_shape& shape)
{
    track_extent e;
    e.fixed = static_cast<std::size_t>(start_bytes(shape));
    for (const decoded_sector& s : t.sectors) {
        e.fixed += static_cast<std::size_t>(id_bytes(shape));
        if (has_data(s)) e.fixed += static_cast<std::size_t>(data_field_bytes(shape)) + (std::size_t{128} << s.id.size_code);
        if (s.id.size_code <= hfe_last_size_code) e.code = std::max<int>(e.code, s.id.size_code);
    }
    e.gaps = t.sectors.size();
    return e;
}
// The gap 3 a track is written with where it fits: its own or the classic one; and the least it
// is shrunk to (the track's own where that is less).
int preferred_gap3(const decoded_track& t, const track_extent& e, const recording_shape& shape)
{
    return t.gap3 > 0 ? std::min(t.gap3, 0xFF) : shape.gap3[static_cast<std::size_t>(e.code)];
}
int least_gap3(const decoded_track& t, const track_extent& e, const recording_shape& shape)
{
    return std::min(shape.least_gap3, preferred_gap3(t, e, shape));
}
// The bytes of cells of a track with gaps 3 of `gap3`.
std::size_t cells_bytes(const track_extent& e, const recording_shape& shape, int gap3)
{
    return (e.fixed + e.gaps * static_cast<std::size_t>(gap3)) * static_cast<std::size_t>(shape.cells_per_byte) / 8;
}

// The most bytes of cells a track's writing may reach before it is cut: a track of the file, and
// the largest sector that may begin inside it (8 KiB of data in FM, 32 cells a byte).
constexpr std::size_t most_written = hfe_most_side_bytes + 4 * (8192 + 64);

// Writes a track's cells, the first highest in each byte, into `cells` (its size then the bytes
// written).
class track_writer {
public:
    track_writer(std::vector<unsigned char>& cells, recording r) : cells_(cells), fm_(r == recording::fm)
    {
        cells_.resize(most_written + 64);
    }
    ~track_writer() { cells_.resize(size_); }
    std::size_t size() const { return size_; }
    // Cut to `n` bytes where longer.
    void cut(std::size_t n) { size_ = std::min(size_, n); }

    void byte(unsigned char b)
    {
        if (fm_) {
            put32(fm_with_clock[b]);
        } else {
            put16((last_ ? mfm_after_one : mfm_after_zero)[b]);
            last_ = b & 1;
        }
    }
    void bytes(unsigned char b, int count)
    {
        for (int k = 0; k < count; ++k) byte(b);
    }
    // `n` bytes of data, `crc` taken on over them: in one loop, for the sectors' data.
    void data(const unsigned char* p, std::size_t n, std::uint16_t& crc)
    {
        const std::size_t per = fm_ ? 4 : 2;
        if (size_ + per * n > cells_.size()) cells_.resize(size_ + per * n + cells_.size());
        unsigned char* out = cells_.data() + size_;
        std::uint16_t c = crc;
        bool last = last_;
        for (std::size_t k = 0; k < n; ++k, out += per) {
            const unsigned char b = p[k];
            c = crc_add(c, b);
            if (fm_) {
                const std::uint32_t v = fm_with_clock[b];
                out[0] = static_cast<unsigned char>(v >> 24), out[1] = static_cast<unsigned char>(v >> 16);
                out[2] = static_cast<unsigned char>(v >> 8), out[3] = static_cast<unsigned char>(v);
            } else {
                const std::uint16_t w = (last ? mfm_after_one : mfm_after_zero)[b];
                out[0] = static_cast<unsigned char>(w >> 8), out[1] = static_cast<unsigned char>(w);
                last = b & 1;
            }
        }
        size_ += per * n;
        last_ = last;
        crc = c;
    }
    // The sync and a mark: A1 A1 A1 (or C2 C2 C2 for the index mark) with a clock missing in MFM,
    // the mark's own clock pattern in FM.
    void mark(unsigned char value)
    {
        if (fm_) {
            put32(fm_cells(value == index_mark ? fm_index_clock : fm_mark_clock, value));
            return;
        }
        const std::uint16_t sync = value == index_mark ? mfm_index_sync : mfm_sync;
        for (int k = 0; k < 3; ++k) put16(sync);
        last_ = (value == index_mark ? index_sync_byte : sync_byte) & 1;
        byte(value);
    }

private:
    void put16(std::uint16_t w)
    {
        if (size_ + 2 > cells_.size()) cells_.resize(2 * cells_.size());
        cells_[size_] = static_cast<unsigned char>(w >> 8);
        cells_[size_ + 1] = static_cast<unsigned char>(w & 0xFF);
        size_ += 2;
    }
    void put32(std::uint32_t v)
    {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v & 0xFFFF));
    }
    std::vector<unsigned char>& cells_;
    std::size_t size_ = 0;
    bool fm_;
    bool last_ = false;
};

// The cells of a track in recording `r`, `revolution` bytes of them or more where it does not fit
// (cut at what a track of the file holds); its losses said.
void write_track(const decoded_disk& d, const decoded_track* t, recording r, std::size_t revolution, int rate,
                 std::vector<unsigned char>& cells, std::vector<said>& says)
{
    const recording_shape& shape = shape_of(r);
    track_writer w(cells, r);
    w.bytes(shape.gap, shape.gap4a);
    w.bytes(0x00, shape.sync);
    w.mark(index_mark);
    w.bytes(shape.gap, shape.gap1);
    if (t) {
        const std::string place = where(t->cylinder, t->head);
        const int order = t->cylinder * 2 + t->head;
        const auto sector_place = [&](const decoded_sector& s) { return place + " sector " + std::to_string(s.id.record); };
        // Gap 3: the track's own or the classic one, shrunk as one revolution needs.
        const track_extent e = extent_of(*t, shape);
        int gap3 = preferred_gap3(*t, e, shape);
        if (e.gaps > 0 && cells_bytes(e, shape, gap3) > revolution) {
            const std::size_t room = revolution * 8 / static_cast<std::size_t>(shape.cells_per_byte);
            const std::size_t most = room > e.fixed ? (room - e.fixed) / e.gaps : 0;
            gap3 = static_cast<int>(std::max<std::size_t>(most, static_cast<std::size_t>(least_gap3(*t, e, shape))));
            if (cells_bytes(e, shape, gap3) > revolution)
                says.push_back({order, place + " holds more than one revolution at " + std::to_string(rate) + " kbps"});
        }
        bool mixed = false;
        for (const decoded_sector& s : t->sectors) {
            mixed = mixed || s.density != t->density;
            const bool data = has_data(s);
            if (s.id.size_code > hfe_last_size_code && !(s.flags & sector_no_data) && s.bytes > 0)
                says.push_back({order, sector_place(s) + " has size code " + std::to_string(s.id.size_code) +
                                           ", above the 6 whose data a track holds: its data is left out"});
            if (s.flags & sector_other_status) says.push_back({order, sector_place(s) + " has a status that no mark of hfe says"});

            w.bytes(0x00, shape.sync);
            w.mark(id_mark);
            const unsigned char id[4] = {s.id.cylinder, s.id.head, s.id.record, s.id.size_code};
            std::uint16_t crc = crc_add(r == recording::fm ? crc_preset : crc_after_sync, id_mark);
            for (unsigned char b : id) {
                w.byte(b);
                crc = crc_add(crc, b);
            }
            if (s.flags & sector_id_error) crc = static_cast<std::uint16_t>(~crc);
            w.byte(static_cast<unsigned char>(crc >> 8));
            w.byte(static_cast<unsigned char>(crc & 0xFF));
            if (data) {
                const std::size_t n = std::size_t{128} << s.id.size_code;
                if (s.bytes != n)
                    says.push_back({order, sector_place(s) + " holds " + std::to_string(s.bytes) + " bytes, not the " +
                                               std::to_string(n) + " of its size code " + std::to_string(s.id.size_code)});
                w.bytes(shape.gap, shape.gap2);
                w.bytes(0x00, shape.sync);
                const unsigned char mark = s.flags & sector_deleted ? deleted_mark : data_mark;
                w.mark(mark);
                crc = crc_add(r == recording::fm ? crc_preset : crc_after_sync, mark);
                // The data as its size code holds it: cut, or padded with zero bytes (as is data
                // that would lie past the disk's bytes).
                const std::size_t from = std::min<std::size_t>(s.at, d.data.size());
                const std::size_t kept = std::min({std::size_t{s.bytes}, n, d.data.size() - from});
                w.data(d.data.data() + from, kept, crc);
                if (kept < n) {
                    const std::vector<unsigned char> zeros(n - kept, 0);
                    w.data(zeros.data(), zeros.size(), crc);
                }
                if (s.flags & (sector_data_error | sector_other_status)) crc = static_cast<std::uint16_t>(~crc);
                w.byte(static_cast<unsigned char>(crc >> 8));
                w.byte(static_cast<unsigned char>(crc & 0xFF));
            }
            w.bytes(shape.gap, gap3);
            if (w.size() > hfe_most_side_bytes) break;
        }
        if (mixed) says.push_back({order, place + " holds FM and MFM sectors"});
        if (w.size() > hfe_most_side_bytes) {
            says.push_back({order, place + " takes more than the " + std::to_string(hfe_most_side_bytes) +
                                       " bytes of cells a track of hfe holds, and is cut there"});
            w.cut(hfe_most_side_bytes);
        }
    }
    // Gap 4b to the end of the revolution (a last byte cut where the revolution ends inside it).
    if (w.size() < revolution) {
        while (w.size() < revolution) w.byte(shape.gap);
        w.cut(revolution);
    }
}

}  // namespace

void hfe_encode(const decoded_disk& d, const std::optional<moment>&, std::vector<unsigned char>& out, losses& lost)
{
    std::vector<said> says;

    // Where each track goes: cylinder by cylinder, two sides where any is of side 1.
    std::vector<const decoded_track*> slot(static_cast<std::size_t>(most_cylinders) * 2, nullptr);
    int cylinders = 0, sides = 1, past = 0;
    std::string first_past;
    for (const decoded_track& t : d.tracks) {
        const std::string place = where(t.cylinder, t.head);
        const int order = t.cylinder * 2 + t.head;
        if (t.head < 0 || t.head > 1) {
            says.push_back({order, place + " lies on a side that hfe does not have"});
        } else if (t.cylinder < 0 || t.cylinder >= most_cylinders) {
            if (past++ == 0) first_past = place;
        } else if (const decoded_track*& s = slot[static_cast<std::size_t>(order)]; s) {
            says.push_back({order, place + " is on the disk twice: hfe holds the first only"});
        } else {
            s = &t;
            cylinders = std::max(cylinders, t.cylinder + 1);
            if (t.head == 1) sides = 2;
        }
    }
    if (past > 0)
        says.push_back({most_cylinders * 2, first_past + (past > 2 ? " and " + std::to_string(past - 1) + " more tracks lie"
                                                          : past > 1 ? " and 1 more track lie" : " lies") +
                                                " past the " + std::to_string(most_cylinders) + " cylinders a file holds"});

    // The disk's rate and recording: those of most tracks that hold sectors.
    std::vector<const decoded_track*> kept;
    for (const decoded_track* t : slot)
        if (t) kept.push_back(t);
    // Rates as written: 250 (also for 300 and a rate not said) or 500 kbps.
    const auto rate_of = [](const decoded_track& t) { return written_rate(t.rate_kbps) < 375 ? usual_rate : fast_rate; };
    const bool any_sectors = std::any_of(kept.begin(), kept.end(), [](const decoded_track* t) { return !t->sectors.empty(); });
    std::size_t slow = 0, fast = 0;
    for (const decoded_track* t : kept)
        if (!any_sectors || !t->sectors.empty()) (rate_of(*t) == usual_rate ? slow : fast) += 1;
    const int rate = fast > slow ? fast_rate : usual_rate;
    const bool off_zero = std::any_of(kept.begin(), kept.end(), [](const decoded_track* t) { return t->cylinder > 0 && !t->sectors.empty(); });
    std::size_t fm_count = 0, mfm_count = 0;
    for (const decoded_track* t : kept)
        if (!t->sectors.empty() && (t->cylinder > 0 || !off_zero)) (t->density == recording::fm ? fm_count : mfm_count) += 1;
    const recording disk_recording = fm_count > mfm_count ? recording::fm : recording::mfm;
    const auto recording_of = [&](const decoded_track& t) { return t.cylinder == 0 ? t.density : disk_recording; };

    std::vector<std::pair<int, std::string>> other_recording;
    std::vector<std::pair<int, std::vector<std::pair<int, std::string>>>> rates;  // kbps not written, tracks
    std::vector<std::pair<int, std::string>> other_rate;
    for (const decoded_track* t : kept) {
        std::pair<int, std::string> here{t->cylinder * 2 + t->head, where(t->cylinder, t->head)};
        const int r = written_rate(t->rate_kbps);
        if (!rate_written(r)) {
            auto e = std::find_if(rates.begin(), rates.end(), [&](const auto& x) { return x.first == r; });
            if (e == rates.end()) e = rates.insert(rates.end(), {r, {}});
            e->second.push_back(here);
        } else if (r != rate && !t->sectors.empty()) {
            other_rate.push_back(here);
        }
        if (t->cylinder > 0 && !t->sectors.empty() && t->density != disk_recording) other_recording.push_back(here);
    }
    for (const auto& [kbps, places] : rates) say_tracks(places, kept.size(), "at " + std::to_string(kbps) + " kbps", "", says);
    say_tracks(other_rate, kept.size(), "at " + std::to_string(rate == usual_rate ? fast_rate : usual_rate) + " kbps",
               ", and the disk at " + std::to_string(rate) + " kbps", says);
    const char* fm_name = disk_recording == recording::fm ? "MFM" : "FM";
    say_tracks(other_recording, kept.size(), fm_name,
               std::string(" on an ") + (disk_recording == recording::fm ? "FM" : "MFM") + " disk, which hfe allows on cylinder 0 only", says);
    if (!blank(d.comment)) says.push_back({-1, "the disk's comment (" + std::to_string(d.comment.size()) + " bytes)"});

    // The speed: 300 RPM at 250 kbps; 360 RPM at 500 (a 2HD disk of 8 inches or 5.25), unless only
    // 300 RPM holds its tracks (a 3.5-inch 2HD disk).
    int rpm = rate == fast_rate ? fast_rpm : slow_rpm;
    if (rate == fast_rate) {
        const auto all_fit = [&](std::size_t revolution) {
            return std::all_of(kept.begin(), kept.end(), [&](const decoded_track* t) {
                const recording_shape& shape = shape_of(recording_of(*t));
                const track_extent e = extent_of(*t, shape);
                return cells_bytes(e, shape, least_gap3(*t, e, shape)) <= revolution;
            });
        };
        if (!all_fit(revolution_bytes(rate, fast_rpm)) && all_fit(revolution_bytes(rate, slow_rpm))) rpm = slow_rpm;
    }
    const std::size_t revolution = revolution_bytes(rate, rpm);

    // The header, the track list, then each cylinder's cells.
    const std::size_t base = out.size();
    out.reserve(base + (2 + static_cast<std::size_t>(cylinders) * ((revolution + hfe_half_block - 1) / hfe_half_block)) * hfe_block_bytes);
    const std::size_t list_blocks = (static_cast<std::size_t>(cylinders) * hfe_track_entry + hfe_block_bytes - 1) / hfe_block_bytes;
    out.resize(base + (1 + std::max<std::size_t>(list_blocks, 1)) * hfe_block_bytes, 0xFF);
    {
        unsigned char* h = out.data() + base;
        std::copy(signature_v1.begin(), signature_v1.end(), h);
        h[hfe_revision] = 0;
        h[hfe_cylinders] = static_cast<unsigned char>(cylinders);
        h[hfe_sides] = static_cast<unsigned char>(sides);
        h[hfe_encoding] = disk_recording == recording::fm ? hfe_ibm_fm : hfe_ibm_mfm;
        put2(h + hfe_bit_rate, static_cast<unsigned>(rate));
        put2(h + hfe_rpm, static_cast<unsigned>(rpm));
        h[hfe_interface] = rate == fast_rate ? hfe_ibm_pc_hd : hfe_shugart_dd;
        h[hfe_unused] = 0;
        put2(h + hfe_track_list, 1);
        h[hfe_write_allowed] = d.write_protected ? 0x00 : 0xFF;
        h[hfe_single_step] = 0xFF;
        for (int side = 0; side < 2; ++side) {
            const decoded_track* t = slot[static_cast<std::size_t>(side)];
            if (t && t->density != disk_recording) {
                h[hfe_track0_side0_alternate + 2 * side] = 0x00;
                h[hfe_track0_side0_encoding + 2 * side] = t->density == recording::fm ? hfe_ibm_fm : hfe_ibm_mfm;
            }
        }
    }
    std::vector<unsigned char> cells[2];
    for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
        std::size_t length = 0;
        for (int side = 0; side < sides; ++side) {
            const decoded_track* t = slot[static_cast<std::size_t>(cylinder * 2 + side)];
            write_track(d, t, t ? recording_of(*t) : disk_recording, revolution, rate, cells[side], says);
            length = std::max(length, cells[side].size());
        }
        // Both sides as long as the longer: gap 4b goes on (in whole bytes of cells; a side of
        // a single-sided disk holds none).
        for (int side = 0; side < sides; ++side) {
            const decoded_track* t = slot[static_cast<std::size_t>(cylinder * 2 + side)];
            const recording_shape& shape = shape_of(t ? recording_of(*t) : disk_recording);
            const std::size_t step = static_cast<std::size_t>(shape.cells_per_byte) / 8;
            const std::uint32_t gap = shape.cells_per_byte == 16 ? mfm_word(false, shape.gap) : fm_cells(fm_clock, shape.gap);
            for (std::size_t k = cells[side].size(); k < length; ++k)
                cells[side].push_back(static_cast<unsigned char>(gap >> (8 * (step - 1 - k % step)) & 0xFF));
        }
        const std::size_t start = out.size();
        const std::size_t blocks = (length + hfe_half_block - 1) / hfe_half_block;
        out.resize(start + blocks * hfe_block_bytes, 0);
        unsigned char* entry = out.data() + base + hfe_block_bytes + hfe_track_entry * static_cast<std::size_t>(cylinder);
        put2(entry, static_cast<unsigned>((start - base) / hfe_block_bytes));
        put2(entry + 2, static_cast<unsigned>(2 * length));
        for (int side = 0; side < sides; ++side) {
            const std::vector<unsigned char>& c = cells[side];
            for (std::size_t i = 0; i < length; i += hfe_half_block)
                std::transform(c.begin() + static_cast<std::ptrdiff_t>(i), c.begin() + static_cast<std::ptrdiff_t>(std::min(length, i + hfe_half_block)),
                               out.begin() + static_cast<std::ptrdiff_t>(start + i / hfe_half_block * hfe_block_bytes + hfe_half_block * static_cast<std::size_t>(side)),
                               [](unsigned char x) { return reversed[x]; });
        }
    }

    std::stable_sort(says.begin(), says.end(), [](const said& a, const said& b) { return a.at < b.at; });
    for (said& s : says) lost.push_back(std::move(s.line));
}

}  // namespace disk
