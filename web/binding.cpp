// The library's exports for JavaScript: a request is built up piece by piece (the image, the
// host files and the boot file, read in place; its options and names, each as bytes that
// JavaScript copied into the module's memory in one block), run as one of the programs' runs
// over bytes (cpmdisk.h), and its result read back the same way. It converts bytes and options;
// what a run does and says is the disk core's.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpmdisk.h"

namespace {

// The request being built and the result of the last run.
struct request {
    disk::byte_view image;
    disk::run_options options;
    std::vector<std::string> names;
    std::vector<disk::named_view> files;  // the host files of a stow run
    std::optional<disk::byte_view> boot;
    std::optional<std::size_t> room;  // what a stow run takes of host files, found at its first use
    std::size_t taken = 0;            // and how much of that the files given so far take
} in;

disk::run_result out;
std::vector<std::uint8_t> holders;
std::vector<std::int32_t> owners;
std::vector<std::string> owner_names;
std::int64_t system_bytes = 0;
std::string details;  // what a page's run gives beside the map, as JSON

// Text as a JSON string.
std::string quoted(const std::string& text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string q = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += ch;
        } else if (c < 0x20) {
            q += "\\u00";
            q += digits[c >> 4];
            q += digits[c & 0xF];
        } else {
            q += ch;
        }
    }
    return q + "\"";
}

std::string number(long long n) { return std::to_string(n); }

void keep_map(const disk::block_map& map)
{
    system_bytes = map.system_bytes;
    for (const disk::block_use& b : map.blocks) {
        holders.push_back(static_cast<std::uint8_t>(b.holder));
        owners.push_back(b.file);
    }
}

// The view of a disk as JSON: its files with the fields a table shows, in the map's order.
std::string view_details(const disk::disk_view& v)
{
    std::string j = "{\"disks\":" + number(static_cast<long long>(v.disks)) + ",\"format\":" + quoted(v.format) +
                    ",\"summary\":" + quoted(v.summary) + ",\"dated\":" + (v.dated ? "true" : "false") +
                    ",\"label\":" + quoted(v.label) + ",\"files\":[";
    for (std::size_t i = 0; i < v.files.size(); ++i) {
        const disk::shown_file& f = v.files[i];
        j += std::string(i ? "," : "") + "{\"user\":" + number(f.listed.user) + ",\"name\":" + quoted(f.listed.name) +
             ",\"size\":" + number(f.listed.bytes) + ",\"kib\":" + number(f.listed.kib) +
             ",\"attributes\":" + quoted(f.attributes) + ",\"pattern\":" + quoted(f.pattern) +
             ",\"created\":" + quoted(f.created) + ",\"updated\":" + quoted(f.updated) + "}";
    }
    j += "],\"mapLines\":[";
    for (std::size_t i = 0; i < v.map_lines.size(); ++i) j += (i ? "," : "") + quoted(v.map_lines[i]);
    j += "],\"names\":[";
    for (std::size_t i = 0; i < v.names.size(); ++i) j += (i ? "," : "") + quoted(v.names[i]);
    j += "],\"formats\":[";
    for (std::size_t i = 0; i < v.fitting.size(); ++i) j += (i ? "," : "") + quoted(v.fitting[i]);
    return j + "]}";
}

// The blocks of each problem line as JSON: an array of arrays.
std::string marks_details(const std::vector<std::vector<int>>& blocks)
{
    std::string j = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        j += i ? ",[" : "[";
        for (std::size_t k = 0; k < blocks[i].size(); ++k) j += (k ? "," : "") + number(blocks[i][k]);
        j += "]";
    }
    return j + "]";
}

// The format names as JSON.
std::string names_details(const std::vector<std::string>& names)
{
    std::string j = "[";
    for (std::size_t i = 0; i < names.size(); ++i) j += (i ? "," : "") + quoted(names[i]);
    return j + "]";
}

std::string text_of(const char* p, int n) { return std::string(p, static_cast<std::size_t>(n)); }

// The option keys JavaScript sets, in the order of cpm_set's `key`.
enum option_key { key_format, key_diskdefs, key_disk, key_name, key_text, key_read_only, key_title, key_dated,
                  key_creation, key_stamped, key_label, key_container, key_lossy };

// The runs, in the order of cpm_run's `which`. cpmdisk.js's tables of option keys and runs are
// these in the same order, each name in camel case (web_tables holds them to it).
enum run_kind { run_dir, run_check, run_fetch, run_stow, run_erase, run_create, run_to_raw, run_from_raw, run_map,
                run_view, run_marks, run_formats, run_attr, run_ren, run_convert };

}  // namespace

extern "C" {

// Starts a new request on the image (or raw disk) of `size` bytes at `bytes`, which the caller
// put into the module's memory and keeps there until cpm_run has returned: it is read in place.
void cpm_begin(const unsigned char* bytes, int size)
{
    in = request{};
    in.image = disk::byte_view(bytes, static_cast<std::size_t>(size));
}

void cpm_set(int key, const char* value, int size)
{
    const std::string v = text_of(value, size);
    switch (key) {
    case key_format: in.options.format = v; break;
    case key_diskdefs: in.options.diskdefs = v; break;
    case key_disk: in.options.disk = v; break;
    case key_name: in.options.name = v; break;
    case key_text: in.options.text = true; break;
    case key_read_only: in.options.force = true; break;
    case key_title: in.options.title = v; break;
    case key_dated: in.options.dated = true; break;
    case key_creation: in.options.creation = true; break;
    case key_stamped: in.options.stamped = true; break;
    case key_label: in.options.label = v; break;
    case key_container: in.options.container = v; break;
    case key_lossy: in.options.lossy = true; break;
    default: break;
    }
}

void cpm_add_name(const char* name, int size) { in.names.push_back(text_of(name, size)); }

// How many bytes of the next host file a stow run takes (what is left of disk::stow_room, the
// room imgstow reads host files into), for JavaScript to copy no more of it than that. The first call opens the image under the options
// set so far, so they come first.
int cpm_file_room()
{
    if (!in.room) in.room = disk::stow_room(in.image, in.options);
    return in.taken >= *in.room ? 0 : static_cast<int>(*in.room - in.taken);
}

// The next host file of a stow run: its name, the bytes of it that the run takes, which stay in
// place until cpm_run has returned, and, when `dated`, the local time it was modified at.
void cpm_add_file(const char* name, int name_size, const unsigned char* data, int size, int dated, int year, int month,
                  int day, int hour, int minute)
{
    std::optional<disk::moment> modified;
    if (dated) modified = disk::moment{year, month, day, hour, minute};
    const std::size_t kept = std::min(static_cast<std::size_t>(size), static_cast<std::size_t>(cpm_file_room()));
    in.taken += kept;
    in.files.push_back({text_of(name, name_size), disk::byte_view(data, kept), modified});
}

// The boot file, which stays in place until cpm_run has returned.
void cpm_set_boot(const unsigned char* data, int size) { in.boot = disk::byte_view(data, static_cast<std::size_t>(size)); }

// The local time now, for a disk made with time stamps.
void cpm_set_now(int year, int month, int day, int hour, int minute) { in.options.now = disk::moment{year, month, day, hour, minute}; }

// Runs the request; its exit status.
int cpm_run(int which)
{
    const disk::byte_view image = in.image;
    holders.clear();
    owners.clear();
    owner_names.clear();
    details.clear();
    switch (which) {
    case run_dir: out = disk::run_dir(image, in.names, in.options); break;
    case run_check: out = disk::run_check(image, in.options); break;
    case run_fetch: out = disk::run_fetch(image, in.names, in.options); break;
    case run_stow: out = disk::run_stow(image, in.files, in.options); break;
    case run_erase: out = disk::run_erase(image, in.names, in.options); break;
    case run_create: out = disk::run_new(in.options, in.boot); break;
    case run_to_raw: out = disk::run_to_raw(image, in.options); break;
    case run_from_raw: out = disk::run_from_raw(image, in.options); break;
    case run_map: {
        disk::run_map m = disk::run_block_map(image, in.options);
        out = std::move(m.result);
        keep_map(m.map);
        owner_names = std::move(m.files);
        break;
    }
    case run_view: {
        disk::disk_view v = disk::run_view(image, in.options);
        out = std::move(v.result);
        keep_map(v.map);
        details = view_details(v);
        break;
    }
    case run_marks: {
        disk::marked_check m = disk::run_marked_check(image, in.options);
        out = std::move(m.result);
        details = marks_details(m.blocks);
        break;
    }
    // The attribute string, then the patterns.
    case run_attr: {
        const std::string attributes = in.names.empty() ? std::string() : in.names.front();
        const std::vector<std::string> patterns(in.names.begin() + (in.names.empty() ? 0 : 1), in.names.end());
        out = disk::run_attr(image, attributes, patterns, in.options);
        break;
    }
    // The old name and the new.
    case run_ren:
        out = in.names.size() == 2 ? disk::run_ren(image, in.names[0], in.names[1], in.options) : disk::run_result{};
        break;
    // imgconv's bytes, with -l the losses said on the way as its messages.
    case run_convert: out = disk::run_conv(image, in.options); break;
    case run_formats:
        out = disk::run_result{};
        details = names_details(disk::format_names(in.options.diskdefs));
        break;
    default: out = disk::run_result{}; break;
    }
    return out.status;
}

// The result of the last run, as pointers and lengths into the module's memory.
const char* cpm_refusal() { return out.refusal.c_str(); }
int cpm_refusal_size() { return static_cast<int>(out.refusal.size()); }
const char* cpm_text() { return out.text.data(); }
int cpm_text_size() { return static_cast<int>(out.text.size()); }
const unsigned char* cpm_bytes() { return out.bytes.data(); }
int cpm_bytes_size() { return static_cast<int>(out.bytes.size()); }
int cpm_file_count() { return static_cast<int>(out.files.size()); }
const char* cpm_file_name(int i) { return out.files[i].name.c_str(); }
int cpm_file_name_size(int i) { return static_cast<int>(out.files[i].name.size()); }
const unsigned char* cpm_file_data(int i) { return out.files[i].data.data(); }
int cpm_file_size(int i) { return static_cast<int>(out.files[i].data.size()); }
int cpm_message_count() { return static_cast<int>(out.messages.size()); }
const char* cpm_message(int i) { return out.messages[i].c_str(); }
int cpm_message_size(int i) { return static_cast<int>(out.messages[i].size()); }
int cpm_block_count() { return static_cast<int>(holders.size()); }
const std::uint8_t* cpm_block_holders() { return holders.data(); }
const std::int32_t* cpm_block_files() { return owners.data(); }
double cpm_system_bytes() { return static_cast<double>(system_bytes); }
int cpm_owner_count() { return static_cast<int>(owner_names.size()); }
const char* cpm_owner(int i) { return owner_names[i].c_str(); }
int cpm_owner_size(int i) { return static_cast<int>(owner_names[i].size()); }
const char* cpm_details() { return details.c_str(); }
int cpm_details_size() { return static_cast<int>(details.size()); }

}  // extern "C"
