// The host's inputs: a file read whole (or as much of it as a caller has room for), from a pipe
// too; and the input image of a program, a disk of a set by its position in the file, locked
// when the program writes over it. It knows files and file descriptors; what the bytes mean it
// leaves to the disk core.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "detect.h"
#include "disk.h"
#include "reader.h"
#include "sets.h"
#include "world.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

// Reads up to `capacity` bytes from the start of the file at `path` into `buffer`. A read error,
// such as a folder where a file should be, is cannot_read rather than a short file.
read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity);
// The same into `into`, made as large as the file (a regular file's size, or growing as a pipe
// gives more) and never more than `capacity`: a small file takes no more room than it needs.
// `into` holds the bytes read.
read_result read_file(const char* path, byte_buffer& into, std::size_t capacity);

// The disks of the image file open at `fd` (disk::disks_of), among the formats an image given
// without -f may be found to be.
std::vector<disk_extent> disks_of(int fd);

// The input image of a program that reads an image and writes a changed copy of it. The first
// `capacity` bytes go into a buffer; whatever follows them (the further disks of a file that
// holds several) stays in the file, to be streamed to the output unchanged.
//
// When the output path names the same file as the input (the path itself, another path, or a
// link to it), the input is locked (flock) before it is read and stays locked until this object
// goes away, which is after the output has replaced it: runs on one image one after another
// each see the image the one before wrote. Runs on different images never wait for each other.
class image_source {
public:
    image_source() = default;
    image_source(const image_source&) = delete;
    image_source& operator=(const image_source&) = delete;
    ~image_source();

    // Opens the image at `path`, locking it when `output` names the same file, and reads up to
    // `capacity` bytes from its start into `buffer`, as read_file does.
    read_result open(const char* path, const std::string& output, unsigned char* buffer, std::size_t capacity);

    // Opens the image at `path` to be read from, locked as above when `output` is given and
    // names the same file; reads nothing yet.
    read_status open(const char* path, const std::string* output);
    // Its disks (disks_of).
    std::vector<disk_extent> disks() const { return disks_of(fd_); }
    // Reads the disk that starts at `start` into `im` (read_disk); the bytes before it and
    // after what was read are those copy_before and copy_rest copy. False on a read error.
    bool read_at(std::size_t start, image& im);

    // The length of the file's last disk, once read_at has read it into `im`: as `length` says
    // for a regular file; for one whose size is not known until it is read (a pipe), what was
    // read and what follows, up to read_limit bytes, read only to be counted. False on a read
    // error.
    bool last_length(const image& im, std::size_t& length);

    // Whether the output path named the input file when it was opened (and so it is locked).
    bool is_output() const { return is_output_; }

    // Writes every byte after the first `capacity` (or after the disk's bytes read) to `out`, in
    // pieces. False on a read error; a write error stays in the stream's error flag.
    bool copy_rest(std::FILE* out);
    // Writes the bytes before the disk read (the disks before it) to `out`. False on a read error.
    bool copy_before(std::FILE* out);

private:
    void close();

    int fd_ = -1;
    bool is_output_ = false;
    std::size_t disk_start_ = 0;
};

// The most of an image file that read_image_file reads to count the bytes past the end of the
// image, and the most that any reader takes of an image: the image limit of every format.
inline constexpr std::size_t read_limit = max_image_bytes;

// Reads an image's bytes from `fd` into im.bytes: least_disk_bytes() of them, or as many as its size
// field says when that is more (up to read_limit); fewer if the file ends first. im.size is
// how many were read. False on a read error.
bool read_disk(int fd, image& im);

}  // namespace host
