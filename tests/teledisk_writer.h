// A Teledisk writer for the tests, since no tool here writes the container: the pieces of a file
// (header, comment block, track and sector headers, data blocks raw, as a repeated pattern or as
// run-length fragments), a whole file made from a decoded disk, and the advanced compression
// (LZSS over a 4,096-byte ring preset to spaces, with adaptive Huffman coding), written apart
// from the core's decoder so that the two check each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decoded.h"
#include "support.h"
#include "teledisk.h"

namespace test::td0 {

inline void put2(bytes& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}

inline unsigned crc(const bytes& b, std::size_t from = 0, std::size_t n = std::string::npos)
{
    n = std::min(n, b.size() - from);
    return disk::td0_crc(b.data() + from, n);
}

// The header's fields that a test sets.
struct header_fields {
    bool advanced = false;   // "td"
    unsigned rate = 0;       // the data rate byte (0 250 kbps, 1 300, 2 500; bit 7: every track FM)
    bool comment = false;    // a comment block follows
    unsigned sides = 1;
    unsigned version = 21;
    unsigned drive = 1;
};

inline bytes header(const header_fields& h)
{
    bytes out = {static_cast<unsigned char>(h.advanced ? 't' : 'T'), static_cast<unsigned char>(h.advanced ? 'd' : 'D'),
                 0, 0x5A, static_cast<unsigned char>(h.version), static_cast<unsigned char>(h.rate),
                 static_cast<unsigned char>(h.drive), static_cast<unsigned char>(h.comment ? 0x80 : 0x00), 0,
                 static_cast<unsigned char>(h.sides)};
    put2(out, crc(out));
    return out;
}

// A comment block: its lines ended by NULs, dated 14 March 1988 12:34:56.
inline bytes comment_block(const std::string& text)
{
    bytes out(2, 0);
    bytes body;
    for (char c : text) body.push_back(c == '\n' ? 0 : static_cast<unsigned char>(c));
    if (!text.empty()) body.push_back(0);
    put2(out, static_cast<unsigned>(body.size()));
    for (unsigned char b : {88, 2, 14, 12, 34, 56}) out.push_back(b);
    out.insert(out.end(), body.begin(), body.end());
    const unsigned c = crc(out, 2);
    out[0] = static_cast<unsigned char>(c & 0xFF);
    out[1] = static_cast<unsigned char>(c >> 8);
    return out;
}

inline bytes track_header(unsigned sectors, unsigned cylinder, unsigned head, bool fm = false)
{
    bytes out = {static_cast<unsigned char>(sectors), static_cast<unsigned char>(cylinder),
                 static_cast<unsigned char>(head | (fm ? 0x80 : 0))};
    out.push_back(static_cast<unsigned char>(crc(out) & 0xFF));
    return out;
}

inline bytes end_mark() { return {0xFF, 0, 0, 0}; }

// A sector header, its CRC byte that of `data` (of no data: 0).
inline bytes sector_header(disk::sector_id id, unsigned flags, const bytes& data)
{
    return {id.cylinder, id.head, id.record, id.size_code, static_cast<unsigned char>(flags),
            static_cast<unsigned char>(data.empty() ? 0 : crc(data) & 0xFF)};
}

// A data block of the encoding and its encoded bytes.
inline bytes block(unsigned encoding, const bytes& encoded)
{
    bytes out;
    out.reserve(3 + encoded.size());
    put2(out, static_cast<unsigned>(encoded.size() + 1));
    out.push_back(static_cast<unsigned char>(encoding));
    out.insert(out.end(), encoded.begin(), encoded.end());
    return out;
}

inline bytes raw_block(const bytes& data) { return block(0, data); }

// Whether the data is one 2-byte pattern repeated.
inline bool one_pattern(const bytes& data)
{
    if (data.size() < 2 || data.size() % 2) return false;
    for (std::size_t i = 2; i < data.size(); ++i)
        if (data[i] != data[i % 2]) return false;
    return true;
}

// Encoding 1, of data that is one pattern: the count of times it repeats and the 2 bytes.
inline bytes pattern_block(const bytes& data)
{
    bytes encoded;
    put2(encoded, static_cast<unsigned>(data.size() / 2));
    encoded.push_back(data[0]);
    encoded.push_back(data[1]);
    return block(1, encoded);
}

// Encoding 2: runs of a repeated 2-byte pattern (kind 1), other bytes as literals (kind 0).
inline bytes fragment_block(const bytes& data)
{
    bytes encoded, literal;
    const auto flush = [&] {
        if (literal.empty()) return;
        encoded.push_back(0);
        encoded.push_back(static_cast<unsigned char>(literal.size()));
        encoded.insert(encoded.end(), literal.begin(), literal.end());
        literal.clear();
    };
    for (std::size_t i = 0; i < data.size();) {
        std::size_t n = 1;
        while (i + 2 * n + 1 < data.size() && n < 255 && data[i + 2 * n] == data[i] && data[i + 2 * n + 1] == data[i + 1]) ++n;
        if (n >= 3 && i + 1 < data.size()) {
            flush();
            encoded.insert(encoded.end(), {1, static_cast<unsigned char>(n), data[i], data[i + 1]});
            i += 2 * n;
        } else {
            literal.push_back(data[i++]);
            if (literal.size() == 255) flush();
        }
    }
    flush();
    return block(2, encoded);
}

// How a whole file's data blocks are encoded: each raw, each in fragments, or as Teledisk
// chooses (a pattern where the sector is one, fragments where they are shorter, else raw).
enum class encoding { raw, fragments, best };

inline bytes data_block(const bytes& data, encoding e)
{
    switch (e) {
        case encoding::raw: return raw_block(data);
        case encoding::fragments: return fragment_block(data);
        case encoding::best: break;
    }
    if (one_pattern(data)) return pattern_block(data);
    bytes f = fragment_block(data);
    return f.size() < data.size() + 3 ? f : raw_block(data);
}

// ---- Advanced compression. ----

class lzss_huffman_encoder {
public:
    static constexpr int ring = 4096, lookahead = 60, threshold = 2;
    static constexpr int symbols = 256 - threshold + lookahead, nodes = 2 * symbols - 1, root = nodes - 1;

    bytes compress(const bytes& data)
    {
        start_tree();
        // The text as the decoder's ring sees it: the spaces it is preset with, then the data.
        const int preset = ring - lookahead;
        std::vector<unsigned char> text(static_cast<std::size_t>(preset), ' ');
        text.insert(text.end(), data.begin(), data.end());
        std::vector<int> head(1 << 14, -1), prev(text.size(), -1);
        const auto hash = [&](std::size_t p) {
            return ((text[p] << 8 ^ text[p + 1] << 4 ^ text[p + 2]) * 2654435761u >> 18) & ((1 << 14) - 1);
        };
        const auto insert = [&](std::size_t p) {
            if (p + 2 >= text.size()) return;
            const unsigned h = hash(p);
            prev[p] = head[h];
            head[h] = static_cast<int>(p);
        };
        for (std::size_t p = 0; p < static_cast<std::size_t>(preset); ++p) insert(p);

        for (std::size_t p = preset; p < text.size();) {
            int best = 0;
            std::size_t best_from = 0;
            if (p + 2 < text.size()) {
                int chain = 0;
                for (int q = head[hash(p)]; q >= 0 && chain < 256; q = prev[q], ++chain) {
                    if (p - q > static_cast<std::size_t>(ring - 1)) break;
                    int n = 0;
                    while (n < lookahead && p + n < text.size() && text[q + n] == text[p + n]) ++n;
                    if (n > best) {
                        best = n;
                        best_from = static_cast<std::size_t>(q);
                        if (n == lookahead) break;
                    }
                }
            }
            if (best > threshold) {
                put_symbol(static_cast<unsigned>(255 - threshold + best));
                put_position(static_cast<unsigned>(p - best_from - 1));
                for (int k = 0; k < best; ++k) insert(p + k);
                p += static_cast<std::size_t>(best);
            } else {
                put_symbol(text[p]);
                insert(p);
                ++p;
            }
        }
        if (bit_count % 8) out.push_back(static_cast<unsigned char>(bit_buffer << (8 - bit_count % 8)));
        return out;
    }

private:
    std::vector<unsigned> freq, parent, son;
    bytes out;
    unsigned bit_buffer = 0;
    std::size_t bit_count = 0;

    void put_bit(unsigned b)
    {
        bit_buffer = (bit_buffer << 1 | b) & 0xFF;
        if (++bit_count % 8 == 0) out.push_back(static_cast<unsigned char>(bit_buffer));
    }
    void put_bits(unsigned value, int n)
    {
        for (int i = n - 1; i >= 0; --i) put_bit(value >> i & 1);
    }

    void start_tree()
    {
        freq.assign(nodes + 1, 0);
        parent.assign(nodes + symbols, 0);
        son.assign(nodes, 0);
        for (int s = 0; s < symbols; ++s) {
            freq[s] = 1;
            son[s] = s + nodes;
            parent[s + nodes] = s;
        }
        for (int child = 0, n = symbols; n < nodes; child += 2, ++n) {
            freq[n] = freq[child] + freq[child + 1];
            son[n] = child;
            parent[child] = parent[child + 1] = n;
        }
        freq[nodes] = 0xFFFF;
        parent[root] = 0;
    }

    // Halves the counts and builds the tree again, each new node placed by its count.
    void rebuild()
    {
        std::vector<unsigned> f, s;
        for (int n = 0; n < nodes; ++n)
            if (son[n] >= static_cast<unsigned>(nodes)) {
                f.push_back((freq[n] + 1) / 2);
                s.push_back(son[n]);
            }
        for (unsigned child = 0; f.size() < static_cast<std::size_t>(nodes); child += 2) {
            const unsigned sum = f[child] + f[child + 1];
            std::size_t k = f.size();
            while (sum < f[k - 1]) --k;
            f.insert(f.begin() + static_cast<long>(k), sum);
            s.insert(s.begin() + static_cast<long>(k), child);
        }
        std::copy(f.begin(), f.end(), freq.begin());
        std::copy(s.begin(), s.end(), son.begin());
        for (int n = 0; n < nodes; ++n) {
            parent[son[n]] = n;
            if (son[n] < static_cast<unsigned>(nodes)) parent[son[n] + 1] = n;
        }
    }

    void update(unsigned symbol)
    {
        if (freq[root] == 0x8000) rebuild();
        unsigned c = parent[symbol + nodes];
        while (true) {
            const unsigned k = ++freq[c];
            if (k > freq[c + 1]) {
                // Exchange c with the last node of a smaller count.
                unsigned l = c + 1;
                while (freq[l + 1] < k) ++l;
                std::swap(freq[c], freq[l]);
                const unsigned i = son[c], j = son[l];
                son[c] = j;
                son[l] = i;
                parent[i] = l;
                if (i < static_cast<unsigned>(nodes)) parent[i + 1] = l;
                parent[j] = c;
                if (j < static_cast<unsigned>(nodes)) parent[j + 1] = c;
                c = l;
            }
            if (c == static_cast<unsigned>(root)) break;
            c = parent[c];
        }
    }

    void put_symbol(unsigned symbol)
    {
        std::vector<unsigned> path;  // from the leaf up: 1 for the second of a pair
        for (unsigned n = parent[symbol + nodes]; n != static_cast<unsigned>(root); n = parent[n]) path.push_back(n & 1);
        for (auto b = path.rbegin(); b != path.rend(); ++b) put_bit(*b);
        update(symbol);
    }

    // The upper 6 bits of a position by the fixed code (3 bits for 0, 4 for 1-3, 5 for 4-11,
    // 6 for 12-23, 7 for 24-47, 8 for 48-63, codes in order), then the lower 6 as they are.
    void put_position(unsigned position)
    {
        const unsigned upper = position >> 6;
        static constexpr unsigned first[] = {0, 1, 4, 12, 24, 48, 64};
        unsigned code = 0;
        for (int g = 0; g < 6; ++g) {
            const int length = 3 + g;
            if (upper < first[g + 1]) {
                put_bits(code + (upper - first[g]), length);
                break;
            }
            code = (code + (first[g + 1] - first[g])) << 1;
        }
        put_bits(position & 0x3F, 6);
    }
};

inline bytes compress(const bytes& data) { return lzss_huffman_encoder().compress(data); }

// ---- A whole file. ----

struct options {
    encoding data = encoding::best;
    bool advanced = false;
    bool fm_in_header = false;  // every track is FM: say it in the header, not in each track
};

// The rate byte's code for a rate in kbps.
inline unsigned rate_code(int kbps) { return kbps == 300 ? 1 : kbps == 500 ? 2 : 0; }

// The bytes of a Teledisk file of the disk: tracks in its order, sectors as they are, a sector's
// deleted and data-error marks as flags 0x04 and 0x02, one without data as 0x20 (with
// sector_other_status, 0x10).
inline bytes image(const disk::decoded_disk& d, const options& o = {})
{
    header_fields h;
    h.advanced = o.advanced;
    h.comment = !d.comment.empty();
    h.rate = rate_code(d.tracks.empty() ? 0 : d.tracks.front().rate_kbps) | (o.fm_in_header ? 0x80 : 0);
    h.sides = 1;
    for (const auto& t : d.tracks)
        if (t.head == 1) h.sides = 2;
    bytes body;
    if (h.comment) {
        const bytes c = comment_block(d.comment);
        body.insert(body.end(), c.begin(), c.end());
    }
    for (const auto& t : d.tracks) {
        const bytes th = track_header(static_cast<unsigned>(t.sectors.size()), static_cast<unsigned>(t.cylinder),
                                      static_cast<unsigned>(t.head), !o.fm_in_header && t.density == disk::recording::fm);
        body.insert(body.end(), th.begin(), th.end());
        for (const auto& s : t.sectors) {
            const bytes data(d.data.begin() + s.at, d.data.begin() + s.at + s.bytes);
            unsigned flags = 0;
            if (s.flags & disk::sector_deleted) flags |= 0x04;
            if (s.flags & disk::sector_data_error) flags |= 0x02;
            if (s.bytes == 0) flags |= s.flags & disk::sector_other_status ? 0x10 : 0x20;
            const bytes sh = sector_header(s.id, flags, data);
            body.insert(body.end(), sh.begin(), sh.end());
            if (s.bytes == 0) continue;
            const bytes b = data_block(data, o.data);
            body.insert(body.end(), b.begin(), b.end());
        }
    }
    const bytes end = end_mark();
    body.insert(body.end(), end.begin(), end.end());
    bytes out = header(h);
    if (o.advanced) body = compress(body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace test::td0
