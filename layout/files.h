// Whole-file reading and all-or-nothing file writing, shared by both programs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace disk {

enum class read_status { ok, cannot_open, cannot_read };
struct read_result {
    read_status status;
    std::size_t size;
};

// Reads up to `capacity` bytes from the start of the file at `path` into `buffer`. A read error,
// such as a folder where a file should be, is cannot_read rather than a short file.
read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity);

// A file that appears at its path only when complete. It is written to a temporary file beside
// the path and renamed over it by commit(); until then an existing file at the path stays as it
// was, and an uncommitted temporary file is removed when the object goes away.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Creates the temporary file, with the permissions a new file at `path` would get. A path
    // that is a symbolic link stands for the file it points to. False if the temporary file
    // cannot be created or `path` names a folder.
    bool open(const std::string& path);
    std::FILE* stream() const { return stream_; }

    // Flushes and closes the temporary file, syncing it to the disk first when `sync` is set.
    // False if any step fails (or any earlier write did); the temporary file is then gone.
    // A caller that writes several files finishes them all before it commits any.
    bool finish(bool sync = true);

    // Finishes the temporary file (with a sync) if that is not done yet, and renames it to the
    // path. False if any step fails; the temporary file is then gone.
    bool commit();

private:
    void discard();

    std::string path_, temp_;
    std::FILE* stream_ = nullptr;
    std::array<char, 1 << 16> buffer_;
};

}  // namespace disk
