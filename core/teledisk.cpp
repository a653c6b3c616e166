#include "teledisk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "disk.h"

namespace disk {

namespace {

// ---- The CRC. ----

constexpr std::uint16_t crc_polynomial = 0xA097;

// The CRC of a byte and k - 1 zero bytes after it, from a register of 0, by the byte: sixteen
// tables, so that sixteen bytes take sixteen look-ups that do not wait on each other, and the
// register waits on the one before only once in those sixteen bytes.
constexpr std::size_t crc_stride = 16;
constexpr std::array<std::array<std::uint16_t, 256>, crc_stride> crc_tables = [] {
    std::array<std::array<std::uint16_t, 256>, crc_stride> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? crc << 1 ^ crc_polynomial : crc << 1;
        t[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < crc_stride; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    return t;
}();

constexpr std::uint16_t crc_of(const unsigned char* bytes, std::size_t n, std::uint16_t crc)
{
    const auto& t = crc_tables;
    std::size_t i = 0;
    for (; n - i >= crc_stride; i += crc_stride) {
        const unsigned char* b = bytes + i;
        // The register meets the first two bytes; each byte's table carries it over the bytes
        // after it.
        unsigned next = t[crc_stride - 1][b[0] ^ crc >> 8] ^ t[crc_stride - 2][b[1] ^ (crc & 0xFF)];
        for (std::size_t k = 2; k < crc_stride; ++k) next ^= t[crc_stride - 1 - k][b[k]];
        crc = static_cast<std::uint16_t>(next);
    }
    for (; i < n; ++i) crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ bytes[i]) & 0xFF]);
    return crc;
}
constexpr unsigned char check_text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc_of(check_text, sizeof check_text, 0) == 0x0FB3, "the Teledisk CRC's check value");
constexpr unsigned char check_long[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc_of(check_long + 9, 9, crc_of(check_long, 9, 0)) == crc_of(check_long, sizeof check_long, 0),
              "sixteen bytes at a time as one at a time");

constexpr unsigned get2(const unsigned char* p) { return p[0] | p[1] << 8; }

// ---- The layout. ----

enum : int { header_rate = 5, header_stepping = 7, header_sides = 9, header_crc = 10, header_length = 12 };
constexpr unsigned char rate_fm = 0x80, stepping_comment = 0x80;
enum : int { comment_crc = 0, comment_length = 2, comment_bytes = 10 };
enum : int { track_sectors = 0, track_cylinder = 1, track_head = 2, track_crc = 3, track_bytes = 4 };
constexpr unsigned char end_of_image = 255, head_fm = 0x80;
enum : int { sector_c = 0, sector_h = 1, sector_r = 2, sector_n = 3, sector_flags = 4, sector_crc = 5,
             sector_bytes = 6 };
enum : unsigned char { flag_data_error = 0x02, flag_deleted = 0x04, flag_not_allocated = 0x10,
                       flag_no_data = 0x20, flag_no_id = 0x40 };
constexpr int max_size_code = 6;
// A data block: its length (of the encoding byte and the encoded data), then the encoding.
enum : int { block_length = 0, block_encoding = 2, block_head = 3 };
enum : unsigned char { encoding_raw = 0, encoding_pattern = 1, encoding_fragments = 2 };

bool has_signature(const unsigned char* bytes, std::size_t size)
{
    return size >= 2 && ((bytes[0] == 'T' && bytes[1] == 'D') || (bytes[0] == 't' && bytes[1] == 'd'));
}

int rate_kbps(unsigned char code)
{
    switch (code & ~rate_fm) {
        case 0: return 250;
        case 1: return 300;
        case 2: return 500;
        default: return 0;
    }
}

// ---- Advanced compression: LZSS with adaptive Huffman coding. ----

constexpr unsigned ring_bytes = 4096;
constexpr unsigned lookahead = 60, threshold = 2;
// The symbols: 256 literals, then the match lengths threshold + 1 to lookahead.
constexpr unsigned symbols = 256 - threshold + lookahead;
constexpr unsigned nodes = symbols * 2 - 1, root = nodes - 1;
constexpr unsigned max_frequency = 0x8000;

// The fixed code of a match position's upper 6 bits: by the first 8 bits of the stream, the
// value they start the code of and the code's length (3 to 8 bits).
struct position_code {
    std::array<std::uint8_t, 256> value{}, length{};
};
constexpr position_code position_codes = [] {
    position_code p;
    unsigned code = 0;  // the next code, left-aligned in 8 bits
    for (unsigned upper = 0; upper < 64; ++upper) {
        const unsigned length = upper < 1 ? 3 : upper < 4 ? 4 : upper < 12 ? 5 : upper < 24 ? 6 : upper < 48 ? 7 : 8;
        const unsigned span = 1u << (8 - length);
        for (unsigned b = code; b < code + span; ++b) {
            p.value[b] = static_cast<std::uint8_t>(upper);
            p.length[b] = static_cast<std::uint8_t>(length);
        }
        code += span;
    }
    return p;
}();
static_assert(position_codes.length[255] == 8 && position_codes.value[255] == 63, "the codes fill 8 bits");

// The adaptive Huffman tree: nodes in order of frequency, each node's pair of children at
// son[n] and son[n] + 1 (a leaf's son is its symbol + nodes), each node's parent, and each
// symbol's leaf at parent[symbol + nodes].
struct huffman_tree {
    std::array<std::uint16_t, nodes + 1> freq;  // freq[nodes]: a guard above every frequency
    std::array<std::uint16_t, nodes + symbols> parent;
    std::array<std::uint16_t, nodes> son;

    void start()
    {
        for (unsigned i = 0; i < symbols; ++i) {
            freq[i] = 1;
            son[i] = static_cast<std::uint16_t>(i + nodes);
            parent[i + nodes] = static_cast<std::uint16_t>(i);
        }
        for (unsigned i = 0, j = symbols; j <= root; i += 2, ++j) {
            freq[j] = static_cast<std::uint16_t>(freq[i] + freq[i + 1]);
            son[j] = static_cast<std::uint16_t>(i);
            parent[i] = parent[i + 1] = static_cast<std::uint16_t>(j);
        }
        freq[nodes] = 0xFFFF;
        parent[root] = 0;
    }

    // Halves every frequency and builds the tree again from its leaves.
    void rebuild()
    {
        unsigned j = 0;
        for (unsigned i = 0; i < nodes; ++i)
            if (son[i] >= nodes) {
                freq[j] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
                son[j] = son[i];
                ++j;
            }
        for (unsigned i = 0, n = symbols; n < nodes; i += 2, ++n) {
            const unsigned f = freq[i] + freq[i + 1];
            unsigned k = n;
            while (f < freq[k - 1]) --k;  // stops above i + 1: the leaves are in frequency order
            // By pointer: with k == n nothing moves, and son[n + 1] may lie past the array.
            std::memmove(freq.data() + k + 1, freq.data() + k, (n - k) * sizeof freq[0]);
            std::memmove(son.data() + k + 1, son.data() + k, (n - k) * sizeof son[0]);
            freq[k] = static_cast<std::uint16_t>(f);
            son[k] = static_cast<std::uint16_t>(i);
        }
        for (unsigned i = 0; i < nodes; ++i) {
            const unsigned k = son[i];
            parent[k] = static_cast<std::uint16_t>(i);
            if (k < nodes) parent[k + 1] = static_cast<std::uint16_t>(i);
        }
    }

    // Counts one more of `symbol`, keeping the nodes in frequency order.
    void update(unsigned symbol)
    {
        if (freq[root] == max_frequency) rebuild();
        unsigned c = parent[symbol + nodes];
        do {
            const unsigned k = ++freq[c];
            if (k > freq[c + 1]) {
                unsigned l = c + 1;
                while (k > freq[l + 1]) ++l;
                freq[c] = freq[l];
                freq[l] = static_cast<std::uint16_t>(k);
                const unsigned i = son[c];
                parent[i] = static_cast<std::uint16_t>(l);
                if (i < nodes) parent[i + 1] = static_cast<std::uint16_t>(l);
                const unsigned j = son[l];
                son[l] = static_cast<std::uint16_t>(i);
                parent[j] = static_cast<std::uint16_t>(c);
                if (j < nodes) parent[j + 1] = static_cast<std::uint16_t>(c);
                son[c] = static_cast<std::uint16_t>(j);
                c = l;
            }
            c = parent[c];
        } while (c != 0);
    }
};

// The stream's bits, most significant first; past its end, zero bits, counted.
struct bit_reader {
    const unsigned char* at;
    const unsigned char* end;
    std::uint64_t window = 0;  // the next bits, from bit 63 down
    int count = 0;             // how many
    std::uint64_t padding = 0; // zero bits put in past the end

    void fill()
    {
        while (count <= 56) {
            std::uint64_t b = 0;
            if (at != end)
                b = *at++;
            else
                padding += 8;
            window |= b << (56 - count);
            count += 8;
        }
    }
    unsigned bit()
    {
        if (count == 0) fill();
        const auto b = static_cast<unsigned>(window >> 63);
        window <<= 1;
        --count;
        return b;
    }
    unsigned bits(int n)  // 1 to 8
    {
        if (count < n) fill();
        const auto b = static_cast<unsigned>(window >> (64 - n));
        window <<= n;
        count -= n;
        return b;
    }
    // Whether a bit past the end has been taken: the padding is the last of what was put in.
    bool past_end() const { return padding > static_cast<std::uint64_t>(count); }
};

// ---- Decoding the records. ----

std::string where(int cylinder, int head)
{
    return "track " + std::to_string(cylinder) + " side " + std::to_string(head) + ": ";
}

std::string sector_name(unsigned record) { return "sector " + std::to_string(record) + "'s"; }

// What can be wrong with a data block.
enum class block_fault { none, ends_in_pattern, more_than_pattern, ends_in_fragment, past_sector, wrong_length, unknown_encoding };

// Decodes a data block's encoded bytes (after its encoding byte) into `to`, which has room for
// `expected` bytes, and says how many it made there.
block_fault decode_block(unsigned encoding, const unsigned char* p, std::size_t n, unsigned char* to,
                         std::size_t expected, std::size_t& made)
{
    made = 0;
    switch (encoding) {
        case encoding_raw:
            made = n;
            if (n != expected) return block_fault::wrong_length;
            std::memcpy(to, p, n);
            return block_fault::none;
        case encoding_pattern: {
            // A 2-byte count, then the 2 bytes repeated that many times.
            if (n < 4) return block_fault::ends_in_pattern;
            if (n > 4) return block_fault::more_than_pattern;
            const std::size_t repeat = get2(p);
            if (repeat * 2 > expected) return block_fault::past_sector;
            if (repeat > 0) {
                to[0] = p[2];
                to[1] = p[3];
                for (made = 2; made < repeat * 2; made *= 2) std::memcpy(to + made, to, std::min(made, repeat * 2 - made));
            }
            made = repeat * 2;
            break;
        }
        case encoding_fragments:
            // Each fragment: a kind and a count; kind 0: that many literal bytes; kind k: a
            // pattern of 2^k bytes, repeated that many times.
            for (std::size_t i = 0; i < n;) {
                if (n - i < 2) return block_fault::ends_in_fragment;
                const unsigned kind = p[i], count = p[i + 1];
                i += 2;
                const std::size_t length = kind == 0 ? count : kind < 16 ? std::size_t{1} << kind : expected + 1;
                const std::size_t repeat = kind == 0 ? 1 : count;
                if (length * repeat > expected - made) return block_fault::past_sector;
                if (length > n - i) return block_fault::ends_in_fragment;
                const std::size_t total = length * repeat;
                if (total > 0) {
                    // The pattern once, then what is made so far copied after itself.
                    std::memcpy(to + made, p + i, length);
                    for (std::size_t have = length; have < total; have *= 2)
                        std::memcpy(to + made + have, to + made, std::min(have, total - have));
                }
                made += total;
                i += length;
            }
            break;
        default:
            return block_fault::unknown_encoding;
    }
    return made == expected ? block_fault::none : block_fault::wrong_length;
}

// The reason for a block's fault, after "track C side H: ".
std::string block_reason(block_fault fault, unsigned record, unsigned encoding, std::size_t made, std::size_t expected)
{
    const std::string sector = sector_name(record);
    switch (fault) {
        case block_fault::ends_in_pattern: return sector + " data block ends inside its pattern";
        case block_fault::more_than_pattern: return sector + " data block holds more than its pattern";
        case block_fault::ends_in_fragment: return sector + " data block ends inside a fragment";
        case block_fault::past_sector:
            return sector + " data runs past the sector's " + std::to_string(expected) + " bytes";
        case block_fault::wrong_length:
            return sector + " data decodes to " + std::to_string(made) + " bytes, not " + std::to_string(expected);
        case block_fault::unknown_encoding:
            return sector + " data has an encoding of " + std::to_string(encoding) + ", which is none of teledisk's";
        case block_fault::none: break;
    }
    return {};
}

// The bytes of data that the records from `at` on decode to, as far as their headers read (the
// decoder says what is wrong past that): the room the decoded data takes, made at once rather
// than grown, which would copy it and touch twice the memory.
std::size_t data_bytes(const unsigned char* body, std::size_t size, std::size_t at)
{
    std::size_t total = 0;
    while (at < size && size - at >= track_bytes && body[at + track_sectors] != end_of_image) {
        const unsigned count = body[at + track_sectors];
        at += track_bytes;
        for (unsigned s = 0; s < count && at < size && size - at >= sector_bytes; ++s) {
            const unsigned char* sh = body + at;
            at += sector_bytes;
            if (sh[sector_flags] & (flag_not_allocated | flag_no_data) || sh[sector_n] > max_size_code) continue;
            if (size - at < block_encoding) return total;
            at += block_encoding + get2(body + at + block_length);
            total += std::size_t{128} << sh[sector_n];
        }
        if (total > static_cast<std::size_t>(max_image_bytes)) return static_cast<std::size_t>(max_image_bytes);
    }
    return total;
}

// Reads the records after the header, from `body`, into `out`; `ends` says how the bytes end
// ("the file ends").
bool decode_records(const unsigned char* body, std::size_t size, bool comment, int rate, bool fm, const char* ends,
                    decoded_disk& out, std::string& why)
{
    const std::string end_text = ends;
    std::size_t at = 0;
    if (comment) {
        if (size < comment_bytes) {
            why = end_text + " in the comment block's header";
            return false;
        }
        const std::size_t length = get2(body + comment_length);
        if (size - comment_bytes < length) {
            why = end_text + " in the comment";
            return false;
        }
        if (td0_crc(body + comment_length, comment_bytes - comment_length + length) != get2(body + comment_crc)) {
            why = "the comment block's crc does not match";
            return false;
        }
        std::string text(reinterpret_cast<const char*>(body + comment_bytes), length);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        std::replace(text.begin(), text.end(), '\0', '\n');
        out.comment = std::move(text);
        at = comment_bytes + length;
    }

    out.data.reserve(data_bytes(body, size, at));
    std::string after;  // ", after track C side H" once a track is read
    for (;;) {
        if (at == size) {
            why = end_text + " before its end mark" + after;
            return false;
        }
        if (body[at + track_sectors] == end_of_image) return true;
        if (size - at < track_bytes) {
            why = end_text + " in a track header" + after;
            return false;
        }
        const unsigned char* th = body + at;
        decoded_track track;
        track.cylinder = th[track_cylinder];
        track.head = th[track_head] & ~head_fm;
        track.density = fm || (th[track_head] & head_fm) ? recording::fm : recording::mfm;
        track.rate_kbps = rate;
        const std::string here = where(track.cylinder, track.head);
        if ((td0_crc(th, track_crc) & 0xFF) != th[track_crc]) {
            why = here + "the track header's crc does not match";
            return false;
        }
        at += track_bytes;
        const std::size_t data_before = out.data.size();
        const unsigned count = th[track_sectors];
        track.sectors.reserve(count);
        for (unsigned s = 0; s < count; ++s) {
            if (size - at < sector_bytes) {
                why = here + end_text + " in a sector header";
                out.data.resize(data_before);
                return false;
            }
            const unsigned char* sh = body + at;
            at += sector_bytes;
            decoded_sector sector;
            sector.id = {sh[sector_c], sh[sector_h], sh[sector_r], sh[sector_n]};
            sector.density = track.density;
            const unsigned flags = sh[sector_flags];
            if (flags & flag_data_error) sector.flags |= sector_data_error;
            if (flags & flag_deleted) sector.flags |= sector_deleted;
            if (flags & flag_no_id) sector.flags |= sector_other_status;
            sector.at = static_cast<std::uint32_t>(out.data.size());
            if (flags & (flag_not_allocated | flag_no_data) || sh[sector_n] > max_size_code) {
                // No data block: an ID without data, or data Teledisk did not keep.
                if (flags & flag_not_allocated) sector.flags |= sector_other_status;
                if (flags & flag_no_data || sh[sector_n] > max_size_code) sector.flags |= sector_no_data;
                track.sectors.push_back(sector);
                continue;
            }
            const std::size_t length = size - at < block_encoding ? 0 : get2(body + at + block_length);
            if (size - at < block_encoding || size - at - block_encoding < length) {
                why = here + end_text + " in " + sector_name(sh[sector_r]) + " data";
                out.data.resize(data_before);
                return false;
            }
            if (length == 0) {
                why = here + sector_name(sh[sector_r]) + " data block is empty";
                out.data.resize(data_before);
                return false;
            }
            const std::size_t expected = std::size_t{128} << sh[sector_n];
            if (out.data.size() + expected > static_cast<std::size_t>(max_image_bytes)) {
                why = "the sectors' data comes to more than 16 MiB";
                out.data.resize(data_before);
                return false;
            }
            out.data.resize(out.data.size() + expected);
            unsigned char* to = out.data.data() + sector.at;
            const unsigned encoding = body[at + block_encoding];
            std::size_t made = 0;
            const block_fault fault = decode_block(encoding, body + at + block_head, length - 1, to, expected, made);
            if (fault != block_fault::none) {
                why = here + block_reason(fault, sh[sector_r], encoding, made, expected);
                out.data.resize(data_before);
                return false;
            }
            if ((td0_crc(to, expected) & 0xFF) != sh[sector_crc]) {
                why = here + sector_name(sh[sector_r]) + " data does not match its crc";
                out.data.resize(data_before);
                return false;
            }
            at += block_encoding + length;
            sector.bytes = static_cast<std::uint32_t>(expected);
            track.sectors.push_back(sector);
        }
        after = ", after track " + std::to_string(track.cylinder) + " side " + std::to_string(track.head);
        out.tracks.push_back(std::move(track));
    }
}

}  // namespace

std::uint16_t td0_crc(const unsigned char* bytes, std::size_t n, std::uint16_t crc) { return crc_of(bytes, n, crc); }

bool td0_recognise(const unsigned char* bytes, std::size_t size)
{
    if (!has_signature(bytes, size)) return false;
    if (size < header_length) return true;
    // Two letters are not enough: a D88 disk's name may start with them.
    if (td0_crc(bytes, header_crc) == get2(bytes + header_crc)) return true;
    return rate_kbps(bytes[header_rate]) != 0 && (bytes[header_sides] == 1 || bytes[header_sides] == 2);
}

bool td0_expand(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& out, std::string& why)
{
    huffman_tree tree;
    tree.start();
    bit_reader in{bytes, bytes + size};

    // Most disks compress to a half or less: room for that is set aside, but filled (and so
    // touched) only a piece at a time, as far as the bytes made reach.
    const auto limit = static_cast<std::size_t>(max_image_bytes);
    constexpr std::size_t piece = 1 << 16;
    out.clear();
    out.reserve(std::min(limit, std::max<std::size_t>(size * 3, 4096)));
    std::size_t made = 0;
    for (;;) {
        unsigned c = tree.son[root];
        while (c < nodes) c = tree.son[c + in.bit()];
        c -= nodes;
        if (in.past_end()) break;
        tree.update(c);
        unsigned length = 1, distance = 0;
        if (c >= 256) {
            const unsigned first = in.bits(8);
            const unsigned extra = position_codes.length[first] - 2u;
            const unsigned low = (first << extra | in.bits(static_cast<int>(extra))) & 0x3F;
            if (in.past_end()) break;
            distance = (position_codes.value[first] << 6 | low) + 1;
            length = c - 255 + threshold;
        }
        if (out.size() - made < length) {
            if (limit - made < length) {
                why = "the compressed data expands to more than 16 MiB";
                return false;
            }
            out.resize(std::min(limit, out.size() + piece));
        }
        unsigned char* to = out.data() + made;
        if (c < 256) {
            *to = static_cast<unsigned char>(c);
        } else if (distance <= made) {
            // The ring holds the last 4,096 bytes made, so a match copies from those, forward
            // a byte at a time where it runs over what it makes.
            const unsigned char* from = to - distance;
            if (distance >= length)
                std::memcpy(to, from, length);
            else
                for (unsigned k = 0; k < length; ++k) to[k] = from[k];
        } else {
            // From before the first byte: the ring as it starts, spaces but for its last
            // `lookahead` bytes, which are zero.
            for (unsigned k = 0; k < length; ++k) {
                const auto back = static_cast<std::ptrdiff_t>(made + k) - static_cast<std::ptrdiff_t>(distance);
                to[k] = back >= 0 ? out[static_cast<std::size_t>(back)] : back >= -std::ptrdiff_t{ring_bytes - lookahead} ? ' ' : 0;
            }
        }
        made += length;
    }
    out.resize(made);
    return true;
}

bool td0_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why)
{
    if (!has_signature(bytes, size)) {
        why = "the file is not a teledisk image";
        return false;
    }
    if (size < header_length) {
        why = "the file ends in its header";
        return false;
    }
    if (td0_crc(bytes, header_crc) != get2(bytes + header_crc)) {
        why = "the header's crc does not match";
        return false;
    }
    const bool comment = bytes[header_stepping] & stepping_comment;
    const bool fm = bytes[header_rate] & rate_fm;
    const int rate = rate_kbps(bytes[header_rate]);
    if (bytes[0] == 'T')
        return decode_records(bytes + header_length, size - header_length, comment, rate, fm, "the file ends", out, why);
    std::vector<unsigned char> expanded;
    if (!td0_expand(bytes + header_length, size - header_length, expanded, why)) return false;
    return decode_records(expanded.data(), expanded.size(), comment, rate, fm, "the compressed data ends", out, why);
}

}  // namespace disk
