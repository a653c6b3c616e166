/*
 * Carries out a run's file work on this machine, mostly by handing each call to the input, the
 * output or a free function of the host. The input must be opened before the output, whose opening
 * asks whether both are one file. Host files gather in a list: opening appends one, and writing,
 * dating and finishing act on the last, until all are committed together.
 */
#include "file_world.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "clock.h"
#include "diskdefs.h"
#include "stdout.h"

namespace host {

format_result file_world::find_format(std::string_view name) { return host::find_format(name); }

const candidates& file_world::detection_candidates() { return host::detection_candidates(); }

read_status file_world::open_input(const std::string& path, const std::string* output)
{
    return input_.open(path.c_str(), output);
}

read_result file_world::read_file(const std::string& path, unsigned char* to, std::size_t capacity)
{
    return host::read_file(path.c_str(), to, capacity);
}

read_result file_world::read_file(const std::string& path, byte_buffer& into, std::size_t capacity)
{
    return host::read_file(path.c_str(), into, capacity);
}

std::int64_t file_world::file_length(const std::string& path)
{
    struct stat st;
    // -1 tells a missing path, a folder or a pipe from an empty file, whose length is 0.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::optional<moment> file_world::modified(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return local_moment(st.st_mtime);
}

open_status file_world::open_output(const std::string& path, existing_output rule, const format* fmt,
                                    std::int64_t raw_length)
{
    // When the output is the input itself, open_image skips its look at the contents.
    return output_.open_image(path, rule, input_.is_output(), fmt, raw_length);
}

bool file_world::write_output(const byte_pieces& pieces)
{
    // One piece in one write, as the stream has no buffer; several in as few calls as the
    // system takes.
    if (pieces.size() != 1) return output_.write(pieces);
    std::FILE* out = output_.stream();
    // A single empty piece succeeds, as 0 written equals 0 asked; an output that is not open
    // fails.
    return out && std::fwrite(pieces.front().data(), 1, pieces.front().size(), out) == pieces.front().size();
}

bool file_world::is_folder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_world::exists(const std::string& path)
{
    struct stat st;
    // lstat, so that a symbolic link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// An entry whose open failed stays listed without a temporary file, so commit_files would fail on
// it.
bool file_world::open_file(const std::string& path)
{
    // Each file goes out in one write, straight from its bytes, not through a stream buffer.
    return files_.emplace_back(std::make_unique<output_file>())->open(path, false);
}

void file_world::write_file(std::span<const unsigned char> bytes)
{
    // A failed write is not reported here: it stays in the stream's error flag, which finish_file
    // checks.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), files_.back()->stream());
}

bool file_world::date_file(const moment& m)
{
    // A time the system cannot tell leaves the time the system gave the file.
    const std::optional<std::time_t> t = host_time(m);
    if (!t) return true;
    std::FILE* out = files_.back()->stream();
    // The access time comes first and is left alone; the second entry sets the modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {*t, 0}};
    // Flushed first, as a write after futimens would renew the time.
    return std::fflush(out) == 0 && futimens(fileno(out), times) == 0;
}

void file_world::write_standard_output(std::span<const unsigned char> bytes)
{
    if (!standard_output_) use_standard_output();
    standard_output_ = true;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool file_world::standard_output_written()
{
    if (!standard_output_) use_standard_output();
    standard_output_ = true;
    // The error flag also reveals an earlier fwrite that failed.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::optional<moment> file_world::now() { return local_moment(std::time(nullptr)); }

}  // namespace host
