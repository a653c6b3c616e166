/*
 * Serves a run from memory: the input bytes, named host files and definitions text given at
 * construction. read_input notes where its disk starts and how much it took, and copy_input_before
 * and copy_input_rest rely on that to put the bytes around the disk into the output. Host files
 * are found through one shared cursor, next_, which file() moves and the length and time calls
 * consult first. Image output and standard output collect in the same buffer.
 */
#include "world.h"

#include <algorithm>

namespace disk {

const char* read_problem(read_status status)
{
    switch (status) {
    case read_status::ok: break;
    case read_status::cannot_open: return "cannot open";
    case read_status::cannot_read: return "cannot read";
    case read_status::no_disk: return "no disk";
    }
    return nullptr;
}

std::string read_message(read_status status, std::string_view path)
{
    // Only for a failed read: ok gives a null pointer, from which no string can be built.
    return std::string(read_problem(status)) + " " + std::string(path);
}

memory_world::memory_world(std::span<const unsigned char> input, const std::optional<std::string>& diskdefs,
                           std::vector<host_file> files, std::optional<moment> now)
    : input_(input), diskdefs_(diskdefs), files_(std::move(files)), now_(now)
{
    // The local formats must be complete before the candidates are made, as those point into them.
    if (diskdefs_) local_ = shaped_formats(*diskdefs_);
    among_ = disk::detection_candidates(local_);
}

format_result memory_world::find_format(std::string_view name)
{
    return disk::find_format(name, diskdefs_ ? &*diskdefs_ : nullptr, nullptr);
}

std::vector<disk_extent> memory_world::input_disks() { return disks_of(input_.data(), input_.size(), among_); }

bool memory_world::read_input(std::size_t start, image& im)
{
    // A start past the end is brought back to the end: with 1000 bytes of input and a start of
    // 1200, left is 0 and start_ becomes 1000, so the copies around the disk stay within the
    // input.
    const std::size_t left = start < input_.size() ? input_.size() - start : 0;
    const unsigned char* at = input_.data() + std::min(start, input_.size());
    const std::size_t want = disk_read_length(at, std::min(left, disk_lead_bytes));
    im.bytes.resize(want);
    im.size = std::min(want, left);
    std::copy(at, at + im.size, im.bytes.begin());
    start_ = std::min(start, input_.size());
    read_ = im.size;
    return true;
}

bool memory_world::copy_input_before()
{
    output_.insert(output_.end(), input_.begin(), input_.begin() + start_);
    return true;
}

bool memory_world::copy_input_rest()
{
    output_.insert(output_.end(), input_.begin() + start_ + read_, input_.end());
    return true;
}

const memory_world::host_file* memory_world::file(const std::string& path)
{
    // The next of that name after the one read last, as a run reads its files in turn: two
    // files of one name are two files.
    for (std::size_t k = 0; k < files_.size(); ++k) {
        // With files A, B, A and next_ at 1, a search for A tries 1, then 2, and leaves next_ at
        // 3; the next search for A wraps to 0.
        const std::size_t i = (next_ + k) % files_.size();
        if (files_[i].name != path) continue;
        next_ = i + 1;
        return &files_[i];
    }
    return nullptr;
}

read_result memory_world::read_file(const std::string& path, unsigned char* to, std::size_t capacity)
{
    const host_file* f = file(path);
    if (!f) return {read_status::cannot_open, 0};
    const std::size_t n = std::min(capacity, f->data.size());
    std::copy(f->data.begin(), f->data.begin() + n, to);
    return {read_status::ok, n};
}

read_result memory_world::read_file(const std::string& path, byte_buffer& into, std::size_t capacity)
{
    const host_file* f = file(path);
    into.clear();
    if (!f) return {read_status::cannot_open, 0};
    const std::size_t n = std::min(capacity, f->data.size());
    into.assign(f->data.begin(), f->data.begin() + n);
    return {read_status::ok, n};
}

std::int64_t memory_world::file_length(const std::string& path)
{
    // The file read last answers without moving next_; any other name goes through file(), which
    // moves it when found.
    if (next_ > 0 && files_[next_ - 1].name == path) return static_cast<std::int64_t>(files_[next_ - 1].data.size());
    const host_file* f = file(path);
    return f ? static_cast<std::int64_t>(f->data.size()) : -1;
}

std::optional<moment> memory_world::modified(const std::string& path)
{
    // Asked of the file read last.
    if (next_ > 0 && files_[next_ - 1].name == path) return files_[next_ - 1].modified;
    const host_file* f = file(path);
    return f ? f->modified : std::nullopt;
}

open_status memory_world::open_output(const std::string&, existing_output, const format*, std::int64_t)
{
    // Drops whatever was collected before, standard output included.
    output_.clear();
    return open_status::ok;
}

bool memory_world::write_output(const byte_pieces& pieces)
{
    for (const std::span<const unsigned char> p : pieces) output_.insert(output_.end(), p.begin(), p.end());
    return true;
}

bool memory_world::open_file(const std::string& path)
{
    written_.push_back({path, {}});
    return true;
}

void memory_world::write_file(std::span<const unsigned char> bytes)
{
    // Needs an open_file before it, as the bytes go to the last file of the set.
    written_.back().data.insert(written_.back().data.end(), bytes.begin(), bytes.end());
}

void memory_world::write_standard_output(std::span<const unsigned char> bytes)
{
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

}  // namespace disk
