#include "store.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "containers.h"
#include "d88.h"
#include "disk.h"
#include "reader.h"

namespace disk {

namespace {

// D88's media bytes.
enum : unsigned char { media_2d = 0x00, media_2dd = 0x10, media_2hd = 0x20 };

void put2(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put4(unsigned char* p, std::uint32_t v)
{
    put2(p, v);
    put2(p + 2, v >> 16);
}

std::string where(int cylinder, int head) { return "track " + std::to_string(cylinder) + " side " + std::to_string(head); }

// The status byte of a sector's flags.
unsigned char status_of(std::uint8_t flags)
{
    return flags & sector_id_error     ? status_id_error
           : flags & sector_data_error ? status_data_error
           : flags & sector_no_data    ? status_no_data_mark
           : flags & sector_other_status ? status_other
                                         : status_sound;
}

// The name a store takes from a comment: its first line, up to title_bytes of it.
std::string name_of(const std::string& comment)
{
    std::size_t n = 0;
    while (n < comment.size() && n < title_bytes && comment[n] != '\r' && comment[n] != '\n' && comment[n] != '\0') ++n;
    return comment.substr(0, n);
}

// The media byte of a disk: 2HD where a track is at 500 kbps or more, else 2DD for more than
// 42 cylinders, else 2D.
unsigned char media_of(const decoded_disk& d)
{
    int cylinders = 0;
    bool fast = false;
    for (const decoded_track& t : d.tracks) {
        // A track without sectors, which the store does not hold, has no say in it.
        if (t.sectors.empty()) continue;
        cylinders = std::max(cylinders, t.cylinder + 1);
        fast = fast || t.rate_kbps >= 500;
    }
    return fast ? media_2hd : cylinders > 42 ? media_2dd : media_2d;
}

// The text in lower case, as names and endings are compared.
std::string lowered(std::string_view text)
{
    std::string lower(text);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

// What `say` gives of each container that is written (D88, and those that encode), in the
// table's order: "a, b or c".
template <typename Say>
std::string written_list(Say say)
{
    std::vector<std::string> written;
    for (const container& c : containers)
        if (c.endings && (&c == &d88_container || c.encode)) written.push_back(say(c));
    std::string list;
    for (std::size_t i = 0; i < written.size(); ++i) list += (i == 0 ? "" : i + 1 == written.size() ? " or " : ", ") + written[i];
    return list;
}

std::string hex2(unsigned v)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[v >> 4 & 0xF] + digits[v & 0xF];
}

}  // namespace

bool store_from_decoded(const decoded_disk& d, byte_buffer& out, std::string& why)
{
    // Each track by its place in the table: one track a cylinder and head.
    std::array<const decoded_track*, track_table_entries> at{};
    std::int64_t length = header_bytes;
    for (const decoded_track& t : d.tracks) {
        if (t.head < 0 || t.head >= store_heads) {
            why = where(t.cylinder, t.head) + ": a head above 1";
            return false;
        }
        if (t.cylinder < 0 || t.cylinder >= store_cylinders) {
            why = where(t.cylinder, t.head) + ": beyond the " + std::to_string(store_cylinders) + " cylinders a D88 track table holds";
            return false;
        }
        const decoded_track*& slot = at[static_cast<std::size_t>(t.cylinder * store_heads + t.head)];
        if (slot) {
            why = where(t.cylinder, t.head) + ": the file holds it twice";
            return false;
        }
        slot = &t;
        for (const decoded_sector& s : t.sectors) length += sector_header_bytes + s.bytes;
    }
    if (length > max_image_bytes) {
        why = "the disk takes more than " + std::to_string(max_image_bytes) + " bytes";
        return false;
    }
    out.resize(static_cast<std::size_t>(length));
    unsigned char* const b = out.data();
    std::fill(b, b + header_bytes, 0);
    const std::string name = name_of(d.comment);
    std::copy(name.begin(), name.end(), b);
    b[header_write_protect] = d.write_protected ? 0x10 : 0;
    b[header_media] = media_of(d);
    put4(b + header_size, static_cast<std::uint32_t>(length));
    std::uint32_t next = header_bytes;
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (!at[i]) continue;
        const decoded_track& t = *at[i];
        // A track without sectors has no records, and no entry: a D88 entry names a track's first record.
        if (t.sectors.empty()) continue;
        put4(b + track_table_offset + 4 * i, next);
        for (const decoded_sector& s : t.sectors) {
            unsigned char* head = b + next;
            std::fill(head, head + sector_header_bytes, 0);
            head[head_c] = s.id.cylinder;
            head[head_h] = s.id.head;
            head[head_r] = s.id.record;
            head[head_n] = s.id.size_code;
            put2(head + head_count, static_cast<std::uint32_t>(t.sectors.size()));
            head[head_density] = s.density == recording::fm ? density_fm : 0;
            head[head_deleted] = s.flags & sector_deleted ? deleted_mark : 0;
            head[head_status] = status_of(s.flags);
            put2(head + head_size, s.bytes);
            std::copy(d.data.begin() + s.at, d.data.begin() + s.at + s.bytes, head + sector_header_bytes);
            next += sector_header_bytes + s.bytes;
        }
    }
    return true;
}

decoded_disk decoded_from_store(const unsigned char* bytes, std::size_t size, const decoded_disk* kept)
{
    decoded_disk d;
    if (size < header_bytes) return d;
    const frame fr = header_frame(bytes, size);
    const int rate = bytes[header_media] == media_2hd ? 500 : 250;
    // The data in one copy, track by track: no more than the disk's bytes.
    d.data.reserve(static_cast<std::size_t>(fr.end));
    for (int i = 0; i < fr.table_entries; ++i) {
        const std::uint32_t entry = get4(bytes + track_table_offset + 4 * i);
        if (!names_track(entry, fr)) continue;
        // The track as its headers say, its records in the order they lie.
        track_read read = read_track(bytes, entry, fr.end, nullptr);
        std::sort(read.sectors.begin(), read.sectors.end(), [](const sector_ref& x, const sector_ref& y) { return x.record < y.record; });
        decoded_track& t = d.tracks.emplace_back();
        t.cylinder = i / store_heads;
        t.head = i % store_heads;
        t.rate_kbps = rate;
        for (const sector_ref& r : read.sectors) {
            const unsigned char* head = bytes + r.at - sector_header_bytes;
            decoded_sector& s = t.sectors.emplace_back();
            s.id = {head[head_c], head[head_h], head[head_r], head[head_n]};
            s.flags = header_flags(head);
            s.density = head[head_density] & density_fm ? recording::fm : recording::mfm;
            s.at = d.add_data(bytes + r.at, static_cast<std::size_t>(r.bytes));
            s.bytes = static_cast<std::uint32_t>(r.bytes);
        }
        if (!t.sectors.empty()) t.density = t.sectors.front().density;
    }
    std::size_t n = 0;
    while (n < title_bytes + 1 && bytes[n] != 0) ++n;
    d.comment.assign(reinterpret_cast<const char*>(bytes), n);
    d.write_protected = bytes[header_write_protect] != 0;
    if (kept) {
        for (decoded_track& t : d.tracks)
            for (const decoded_track& k : kept->tracks)
                if (k.cylinder == t.cylinder && k.head == t.head) {
                    t.rate_kbps = k.rate_kbps ? k.rate_kbps : t.rate_kbps;
                    t.gap3 = k.gap3;
                    t.filler = k.filler;
                    break;
                }
        d.signature = kept->signature;
        d.creator = kept->creator;
        // The whole comment, where the name is still the one made of it.
        if (name_of(kept->comment) == d.comment) d.comment = kept->comment;
    }
    return d;
}

decoded_disk kept_of(const decoded_disk& d)
{
    decoded_disk k;
    k.signature = d.signature;
    k.comment = d.comment;
    k.creator = d.creator;
    k.write_protected = d.write_protected;
    k.tracks.reserve(d.tracks.size());
    for (const decoded_track& t : d.tracks) {
        decoded_track& c = k.tracks.emplace_back(t);
        c.sectors.clear();
        c.sectors.shrink_to_fit();
    }
    return k;
}

const container* decoding_container(const unsigned char* bytes, std::size_t size)
{
    // A D88 image whole by its own header is one, whatever its name's first bytes say.
    if (is_d88_image(bytes, size)) return nullptr;
    for (const container& c : containers)
        if (c.decode && c.recognise && c.recognise(bytes, size)) return &c;
    return nullptr;
}

bool decode_input(image& im, std::string& why)
{
    const container* c = decoding_container(im.bytes.data(), im.size);
    if (!c) return true;
    decoded_disk d;
    const bool whole = c->decode(im.bytes.data(), im.size, d, why);
    // The file's bytes are decoded: the store is laid out over them, in memory the program has
    // already touched, rather than in a buffer of its own (on a 2HD disk, 300 pages fewer to
    // fault in). store_from_decoded changes nothing where it fails.
    byte_buffer& store = im.bytes;
    std::string unstored;
    if (!store_from_decoded(d, store, unstored)) {
        if (whole) {
            why = unstored;
            return false;
        }
        // Not even the tracks before the damage make a store: an empty one, for a checker.
        store.assign(header_bytes, 0);
        put4(store.data() + header_size, header_bytes);
    }
    im.size = store.size();
    // Room to spare, as a file read in place has, for the callers that read past what is held.
    if (store.size() < least_disk_bytes()) store.resize(least_disk_bytes());
    im.source = c;
    im.kept = kept_of(d);
    return whole;
}

const container* named_by(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return nullptr;
    const std::string ending = lowered(path.substr(dot));
    for (const container& c : containers) {
        if (!c.endings) continue;
        const std::string_view list = c.endings;
        for (std::size_t from = 0; from < list.size();) {
            const std::size_t to = std::min(list.find(' ', from), list.size());
            if (list.substr(from, to - from) == ending) return &c;
            from = to + 1;
        }
    }
    return nullptr;
}

const container& output_container(std::string_view path, const container& input)
{
    if (const container* named = named_by(path)) return *named;
    return &input == &d88_container || input.encode ? input : d88_container;
}

const container* container_named(std::string_view name)
{
    const std::string lower = lowered(name);
    for (const container& c : containers)
        if (c.endings && lower == c.name) return &c;
    return nullptr;
}

std::string unknown_container_message(std::string_view name)
{
    return "unknown container " + std::string(name) + ": " + written_list([](const container& c) { return std::string(c.name); });
}

bool encode_disk(const unsigned char* bytes, std::size_t size, const container* source, const decoded_disk& kept,
                 const container& to, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost)
{
    if (&to == &d88_container) {
        out.insert(out.end(), bytes, bytes + size);
        return true;
    }
    if (!to.encode) {
        // Named by the first ending of each container that is written.
        const std::string endings = written_list([](const container& c) {
            const std::string_view all = c.endings;
            return std::string(all.substr(0, all.find(' ')));
        });
        lost.push_back(std::string("cannot write ") + to.name + " images: name the output " + endings);
        return false;
    }
    const decoded_disk d = decoded_from_store(bytes, size, source == &to ? &kept : nullptr);
    // The other containers say a disk's rate, not its media byte, which a store takes from the
    // rate and cylinders again: a D88 image whose byte says otherwise would not come back as it was.
    if (!source && size > header_media && bytes[header_media] != media_of(d))
        lost.push_back("the D88 media byte " + hex2(bytes[header_media]) + ", which comes back as " + hex2(media_of(d)) +
                       " from the disk's rate and cylinders");
    to.encode(d, now, out, lost);
    return true;
}

std::string loss_message(const container& to, const std::string& loss) { return std::string("cannot keep in ") + to.name + ": " + loss; }

}  // namespace disk
