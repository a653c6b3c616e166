#include "work.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <optional>

#include "containers.h"
#include "writer.h"

namespace disk {

listing list_files(const image& im, const char* const* patterns, int count)
{
    return list_files(im, read_directory(im), patterns, count);
}

listing list_files(const image& im, const catalog& c, const char* const* patterns, int count)
{
    return list_selected(im, c, select_files(c, patterns, count));
}

listing list_selected(const image& im, const catalog& c, const selection& chosen)
{
    listing l;
    if (chosen.unmatched) {
        l.unmatched = chosen.unmatched;
        return l;
    }
    const int kib_per_block = im.fmt.blocksize / 1024;
    for (const file* f : chosen.files)
        l.files.push_back({f->user, display_name(f->name), f->bytes, static_cast<int>(f->blocks.size()) * kib_per_block,
                           f->read_only, f->system, f->archived, f->damage != 0, has_bad_sector(im, *f), f->f_attributes});
    l.file_count = c.files.size();
    l.used_kib = c.used_blocks * kib_per_block;
    l.free_kib = c.free_blocks * kib_per_block;
    l.free_entries = c.free_entries;
    l.entries = im.fmt.maxdir;
    return l;
}

namespace {

// The byte a host name holds for a byte of a CP/M name.
char host_byte(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    if (c != 0 && std::strchr("$#-_!@&%(){}~^'", c)) return static_cast<char>(c);
    return '_';
}

}  // namespace

std::string host_name(const cpm_name& name)
{
    auto part = [&](int from, int size) {
        while (size > 0 && name[from + size - 1] == ' ') --size;
        std::string text;
        for (int i = 0; i < size; ++i) text += host_byte(name[from + i]);
        return text;
    };
    std::string text = part(0, name_bytes);
    if (text.empty()) text += '_';
    if (const std::string ext = part(name_bytes, ext_bytes); !ext.empty()) text += "." + ext;
    return text;
}

namespace {

// Whether the two bytes are a line end: CR LF, or the soft line end with which WordStar breaks
// the lines of a paragraph it fills, CR LF with bit 7 set in the CR or in both bytes.
constexpr bool line_end(unsigned char cr, unsigned char lf)
{
    return (cr == '\r' && lf == '\n') || (cr == soft_cr && (lf == '\n' || lf == soft_lf));
}

}  // namespace

void to_text(std::vector<unsigned char>& data)
{
    std::size_t end = static_cast<std::size_t>(std::find(data.begin(), data.end(), 0x1A) - data.begin());
    if (end == data.size()) {
        const std::size_t last_record = data.empty() ? 0 : (data.size() - 1) / record_bytes * record_bytes;
        while (end > last_record && data[end - 1] == 0) --end;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (i + 1 < end && line_end(data[i], data[i + 1])) {
            data[kept++] = '\n';
            ++i;
            continue;
        }
        data[kept++] = data[i];
    }
    data.resize(kept);
}

fetch_plan plan_fetch(const image& im, const catalog& c, const char* const* patterns, int count)
{
    fetch_plan plan;
    const selection selected = select_files(c, patterns, count);
    if (selected.unmatched) {
        plan.status = fetch_status::no_file;
        plan.what = selected.unmatched;
        return plan;
    }
    for (const file* f : selected.files)
        if (f->damage) {
            plan.status = fetch_status::damaged_file;
            plan.what = label(*f);
            return plan;
        }
    plan.files = selected.files;
    for (const file* f : plan.files) {
        plan.host_names.push_back(host_name(f->name));
        if (has_bad_sector(im, *f)) plan.bad_sectors.push_back(label(*f));
    }
    return plan;
}

void fetched_bytes(const image& im, const file& f, bool text, std::vector<unsigned char>& data)
{
    file_data(im, f, data);
    if (text) to_text(data);
}

std::size_t first_repeated(const std::vector<std::string>& names)
{
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!seen.insert(names[i]).second) return i;
    return names.size();
}

store_result store_files(stow::state& s, const std::vector<host_file>& files)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        const host_file& h = files[i];
        const stow::outcome o =
            stow::store(s, stow::name_of(h.path), h.bytes.data(), static_cast<std::int64_t>(h.bytes.size()), h.stamps);
        if (o != stow::outcome::ok) return {o, i};
    }
    return {stow::outcome::ok, files.size()};
}

erase_result erase_files(image& im, const char* const* patterns, int count, bool force)
{
    const catalog c = read_directory(im);
    const selection doomed = select_files(c, patterns, count);
    if (doomed.unmatched) return {erase_status::no_file, doomed.unmatched};
    for (const file* f : doomed.files)
        if (f->read_only && !force) return {erase_status::read_only, label(*f)};
    for (const file* f : doomed.files)
        for (const int e : f->entries) {
            entry(im, e)[entry_user] = free_entry;
            mark_written(im, im.fmt.system_sectors + e / im.fmt.entries_per_sector);
        }
    return {erase_status::ok, {}};
}

namespace {

// The attribute bits of an entry as one number: bit k is bit 7 of name byte k + 1, for the 8
// name and 3 extension bytes.
constexpr int attribute_places = name_bytes + ext_bytes;
constexpr unsigned read_only_bit = 1u << (name_bytes + attribute_read_only), system_bit = 1u << (name_bytes + attribute_system),
                   archived_bit = 1u << (name_bytes + attribute_archived);
// Those that an attribute string sets or clears: F1 to F4 and the three of the extension.
constexpr unsigned kept_bits = ((1u << f_attribute_bytes) - 1) | read_only_bit | system_bit | archived_bit;

unsigned attribute_bits(const unsigned char* e)
{
    unsigned bits = 0;
    for (int k = 0; k < attribute_places; ++k)
        if (e[entry_name + k] & 0x80) bits |= 1u << k;
    return bits;
}

void put_attribute_bits(unsigned char* e, unsigned bits)
{
    for (int k = 0; k < attribute_places; ++k)
        e[entry_name + k] = static_cast<unsigned char>((e[entry_name + k] & 0x7F) | (bits >> k & 1u ? 0x80 : 0));
}

// Marks the directory sector of entry e as written.
void entry_written(image& im, int e) { mark_written(im, im.fmt.system_sectors + e / im.fmt.entries_per_sector); }

}  // namespace

bool apply_attributes(std::string_view attributes, unsigned& bits)
{
    bits &= kept_bits;
    bool set = true;
    for (const char c : attributes) {
        unsigned bit = 0;
        switch (c) {
        case '1': case '2': case '3': case '4': bit = 1u << (c - '1'); break;
        case 'r': case 'R': bit = read_only_bit; break;
        case 's': case 'S': bit = system_bit; break;
        case 'a': case 'A': bit = archived_bit; break;
        case 'n': case 'N': bits = 0; continue;
        case 'm': case 'M': set = !set; continue;
        default: return false;
        }
        bits = set ? bits | bit : bits & ~bit;
    }
    return true;
}

attribute_result change_attributes(image& im, std::string_view attributes, const char* const* patterns, int count)
{
    unsigned probe = 0;
    if (!apply_attributes(attributes, probe)) return {attribute_status::bad_attributes, std::string(attributes)};
    const catalog c = read_directory(im);
    const selection picked = select_files(c, patterns, count);
    if (picked.unmatched) return {attribute_status::no_file, picked.unmatched};
    for (const file* f : picked.files) {
        // Every bit that any entry holds, as a listing reads the file's attributes: setting one
        // never clears another that sits in a later entry.
        unsigned bits = 0;
        for (const int e : f->entries) bits |= attribute_bits(entry(im, e));
        apply_attributes(attributes, bits);
        for (const int e : f->entries) {
            put_attribute_bits(entry(im, e), bits);
            entry_written(im, e);
        }
    }
    return {attribute_status::ok, {}};
}

namespace {

// The user of NEW, "U:" before its name: 0 to 99 as written, -1 for none, users for a prefix
// that is no number.
int new_user(std::string_view& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return -1;
    const std::string_view digits = text.substr(0, colon);
    text.remove_prefix(colon + 1);
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
        return users;
    return digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + digits[1] - '0';
}

}  // namespace

rename_result rename_file(image& im, std::string_view old_name, std::string_view new_name)
{
    std::string_view text = new_name;
    int user = new_user(text);
    const std::optional<cpm_name> name = stow::exact_name(text);
    if (!name || user >= (all_users(im.fmt) ? users : cpm_users)) return {rename_status::bad_name, std::string(new_name)};
    const catalog c = read_directory(im);
    const std::string old_text(old_name);
    const char* const old_pattern = old_text.c_str();
    const selection picked = select_files(c, &old_pattern, 1);
    if (picked.unmatched) return {rename_status::no_file, old_text};
    if (picked.files.size() > 1) return {rename_status::more_than_one, old_text};
    const file& f = *picked.files.front();
    if (user < 0) user = f.user;
    // A name no pattern could tell from another file's of the user; the file itself only where
    // NEW is its name as it is, so a name from another system may still be put in upper case.
    if (std::any_of(c.files.begin(), c.files.end(), [&](const file& g) {
            return g.user == user && names_alike(g.name, *name) && (&g != &f || g.name == *name);
        }))
        return {rename_status::file_exists, std::string(new_name)};
    for (const int e : f.entries) {
        unsigned char* at = entry(im, e);
        at[entry_user] = static_cast<unsigned char>(user);
        for (int k = 0; k < name_bytes + ext_bytes; ++k)
            at[entry_name + k] = static_cast<unsigned char>((at[entry_name + k] & 0x80) | (*name)[k]);
        entry_written(im, e);
    }
    return {rename_status::ok, {}};
}

made_image new_disk(const format& f, const unsigned char* boot, std::size_t boot_size, std::string_view title)
{
    if (!f.shape.known()) return {new_status::no_shape, {}};
    if (boot && boot_size > boot_room(f)) return {new_status::system_full, {}};
    // The frame of a blank disk, and over its blank bytes the boot file and the label: no raw
    // copy of the disk is made.
    made_image made{new_status::ok, {}};
    write_frame(f.shape, nullptr, made.bytes, title);
    unsigned char* const frame = made.bytes.data();
    if (boot) copy_to_frame(f.shape, frame, 0, boot, boot_size);
    if (f.os == os_kind::cpm3) {
        unsigned char label[entry_bytes];
        fill_label(label);
        copy_to_frame(f.shape, frame, label_offset(f), label, sizeof label);
    }
    return made;
}

namespace {

const cpm_name program_name = {'W', 'I', 'D', 'T', 'H', ' ', ' ', ' ', 'C', 'O', 'M'};

// Copies `size` bytes into the sectors of the default disk's frame from raw byte `at` on, the
// last sector padded with zero bytes; `at` is left on the sector after them.
void put_sectors(const format& f, std::vector<unsigned char>& frame, std::int64_t& at, const unsigned char* data,
                 std::size_t size)
{
    copy_to_frame(f.shape, frame.data(), at, data, size);
    at += static_cast<std::int64_t>(size);
    if (const std::int64_t in_sector = at % f.seclen) {
        const std::vector<unsigned char> zeros(static_cast<std::size_t>(f.seclen - in_sector), 0);
        copy_to_frame(f.shape, frame.data(), at, zeros.data(), zeros.size());
        at += f.seclen - in_sector;
    }
}

// The directory of format `f`, as the sectors of its directory blocks: the entries of
// WIDTH.COM, holding `size` bytes in the blocks after the directory's, in order, and every
// other entry free.
std::vector<unsigned char> directory(const format& f, std::int64_t size)
{
    std::vector<unsigned char> dir(static_cast<std::size_t>(f.dir_blocks) * f.blocksize, free_entry);
    const entry_geometry g = geometry_of(f);
    const file_shape shape = shape_of(size, g);
    std::vector<int> numbers(static_cast<std::size_t>(g.blocks_per_entry()));
    for (std::int64_t k = 0; k < shape.entries; ++k) {
        for (int j = 0; j < g.blocks_per_entry(); ++j) numbers[j] = static_cast<int>(f.dir_blocks + k * g.blocks_per_entry() + j);
        fill_entry(dir.data() + k * entry_bytes, program_name, k, entry_records(shape, k, g), numbers.data(), g, f.wide);
    }
    return dir;
}

// The most bytes of file data the default disk holds: the blocks after the directory's that
// may be allocated.
std::int64_t data_capacity(const format& f) { return std::int64_t{f.usable_blocks - f.dir_blocks} * f.blocksize; }

}  // namespace

std::size_t forge_room(int file)
{
    const format& f = default_format();
    return static_cast<std::size_t>(file < forge_system_files ? system_area_bytes(f) : data_capacity(f));
}

forged_image forge_disk(const std::vector<std::span<const unsigned char>>& files)
{
    // The default disk's frame, every data byte fill_byte, and over it the files' sectors.
    const format& f = default_format();
    const std::int64_t system_bytes = system_area_bytes(f);
    forged_image made{forge_status::incomplete, {}};
    // The system files back to back, each from the sector after the one before.
    std::int64_t at = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(forge_system_files); ++i) {
        if (i == files.size()) return {forge_status::incomplete, {}};
        if (static_cast<std::int64_t>(files[i].size()) > system_bytes - at) return {forge_status::system_full, {}};
        if (i == 0) write_blank_frame(f.shape, fill_byte, made.bytes);
        put_sectors(f, made.bytes, at, files[i].data(), files[i].size());
    }

    if (files.size() <= static_cast<std::size_t>(forge_system_files)) return {forge_status::incomplete, {}};
    const std::span<const unsigned char> program = files[forge_system_files];
    const std::int64_t size = static_cast<std::int64_t>(program.size());
    if (size > data_capacity(f)) return {forge_status::disk_full, {}};
    const std::vector<unsigned char> dir = directory(f, size);
    at = f.sector_offset(f.system_sectors);
    put_sectors(f, made.bytes, at, dir.data(), dir.size());
    // The file's records, the last padded with zero bytes: an empty file has one record, all of
    // it zero, as its entry says. Its sector is padded as the record would be.
    static const unsigned char zero_record[record_bytes] = {};
    at = f.sector_offset(f.block_sector(f.dir_blocks));
    if (size == 0)
        put_sectors(f, made.bytes, at, zero_record, record_bytes);
    else
        put_sectors(f, made.bytes, at, program.data(), program.size());
    made.status = forge_status::ok;
    return made;
}

namespace {

// Bytes of fill_byte that the pieces of sectors an image lacks point into.
constexpr std::size_t fill_piece_bytes = 4096;
constexpr std::array<unsigned char, fill_piece_bytes> fill_piece = [] {
    std::array<unsigned char, fill_piece_bytes> a{};
    a.fill(fill_byte);
    return a;
}();

}  // namespace

std::vector<std::span<const unsigned char>> raw_spans(const image& im)
{
    std::vector<std::span<const unsigned char>> pieces;
    pieces.reserve(im.raw.size());
    for (const raw_piece& p : im.raw) {
        if (p.at) {
            pieces.emplace_back(im.bytes.data() + p.at, static_cast<std::size_t>(p.bytes));
            continue;
        }
        for (std::size_t left = static_cast<std::size_t>(p.bytes); left > 0;) {
            const std::size_t n = std::min(left, fill_piece_bytes);
            pieces.emplace_back(fill_piece.data(), n);
            left -= n;
        }
    }
    return pieces;
}

raw_lengths raw_lengths_of(const disk_shape& shape)
{
    const std::size_t view = static_cast<std::size_t>(shape.raw_bytes()), fill = static_cast<std::size_t>(shape.fill);
    return {view, fill > 0 ? view - fill : 0};
}

raw_status raw_framing(const format* named, const unsigned char* raw, std::size_t size)
{
    const format& f = named ? *named : default_format();
    if (!raw_lengths_of(f.shape).fit(size)) return raw_status::bad_length;
    if (named) return raw_status::ok;
    image im;
    const framed_image framed = raw_in(f, raw, size);
    im.bytes.assign(framed.bytes.begin(), framed.bytes.end());
    return open_image(im, framed.bytes.size(), f) && directory_sound(im) ? raw_status::ok : raw_status::not_default_disk;
}

framed_image raw_in(const format& f, const unsigned char* raw, std::size_t size)
{
    const disk_shape& shape = f.shape;
    const raw_lengths lengths = raw_lengths_of(shape);
    framed_image framed{raw_status::ok, {}};
    if (!lengths.fit(size)) return {raw_status::bad_length, {}};
    if (size == lengths.view) {
        write_frame(shape, raw, framed.bytes);
        return framed;
    }
    // Every track's sectors in disk order: the fill goes in after the first tracks.
    const std::size_t lead = static_cast<std::size_t>(shape.fill_start());
    std::vector<unsigned char> view(lengths.view, fill_byte);
    std::copy_n(raw, lead, view.begin());
    std::copy(raw + lead, raw + size, view.begin() + static_cast<std::ptrdiff_t>(lead + static_cast<std::size_t>(shape.fill)));
    write_frame(shape, view.data(), framed.bytes);
    return framed;
}

framed_pieces raw_in_pieces(const format& f, const unsigned char* raw, std::size_t size)
{
    const raw_lengths lengths = raw_lengths_of(f.shape);
    framed_pieces framed{raw_status::ok, {}};
    // Without the fill, the tracks' sectors lie back to back as the frame takes them.
    if (lengths.fit(size))
        frame_pieces(f.shape, raw, size == lengths.view, framed.frame);
    else
        framed.status = raw_status::bad_length;
    return framed;
}

block_map map_blocks(const image& im, const catalog& c)
{
    const format& f = im.fmt;
    block_map map;
    map.system_bytes = f.offset + std::int64_t{f.system_sectors} * f.seclen;
    map.blocks.assign(static_cast<std::size_t>(f.blocks), {block_holder::free, -1});
    for (std::size_t i = 0; i < c.files.size(); ++i)
        for (const int b : c.files[i].blocks)
            if (b >= 0 && b < f.blocks && map.blocks[b].file < 0) map.blocks[b].file = static_cast<int>(i);
    for (int b = 0; b < f.blocks; ++b) {
        block_use& use = map.blocks[b];
        bool bad = false;
        for (int s = 0; s < f.sectors_per_block; ++s) {
            const std::int64_t n = f.block_sector(b) + s;
            bad = bad || !logical_sector(im, n) || sector_marked_bad(im, n);
        }
        const bool claimed = b < static_cast<int>(c.claimed.size()) && c.claimed[b];
        if (bad)
            use.holder = block_holder::bad_sector;
        else if (b < f.dir_blocks)
            use.holder = block_holder::directory;
        else if (use.file >= 0)
            use.holder = c.files[use.file].damage ? block_holder::damaged : block_holder::file;
        else if (claimed)
            use.holder = block_holder::damaged;  // named by an entry that is no file's
        else
            use.holder = b < f.usable_blocks ? block_holder::free : block_holder::unusable;
    }
    return map;
}

std::vector<std::vector<int>> problem_blocks(const image& im, const std::vector<problem>& problems)
{
    const format& f = im.fmt;
    // Every sector record of the file area, by where it starts in the container, with its block.
    const std::int64_t lead = im.kind ? im.kind->record_lead : 0;
    struct held {
        std::int64_t start, stop;
        int block;
    };
    std::vector<held> records;
    for (int b = 0; b < f.blocks; ++b)
        for (int s = 0; s < f.sectors_per_block; ++s)
            if (const std::uint32_t at = sector_offset_in(im, f.block_sector(b) + s))
                records.push_back({std::int64_t{at} - lead, std::int64_t{at} + f.seclen, b});
    std::sort(records.begin(), records.end(), [](const held& a, const held& b) { return a.start < b.start; });

    std::vector<std::vector<int>> out(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const problem& p = problems[i];
        if (p.kind == problem_kind::block_twice) {
            if (p.block >= 0 && p.block < f.blocks) out[i].push_back(p.block);
            continue;
        }
        if (p.kind == problem_kind::file_short || p.kind == problem_kind::file_long || p.kind == problem_kind::size_field ||
            p.kind == problem_kind::track_missing || p.kind == problem_kind::track_extra || p.offset < 0)
            continue;
        auto after = std::upper_bound(records.begin(), records.end(), p.offset,
                                      [](std::int64_t o, const held& r) { return o < r.start; });
        if (after != records.begin() && p.offset < std::prev(after)->stop) out[i].push_back(std::prev(after)->block);
    }
    return out;
}

}  // namespace disk
