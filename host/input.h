// The host's inputs: a file read whole (or as much of it as a caller has room for), from a pipe
// too; the input image of a program, a disk of a set by its position in the file, locked when
// the program writes over it; and how a program names what went wrong reading one. It knows
// files and file descriptors; what the bytes mean it leaves to the disk core.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "detect.h"
#include "disk.h"
#include "reader.h"
#include "sets.h"

namespace disk {

enum class read_status { ok, cannot_open, cannot_read, no_disk };
struct read_result {
    read_status status;
    std::size_t size;
};

// Reads up to `capacity` bytes from the start of the file at `path` into `buffer`. A read error,
// such as a folder where a file should be, is cannot_read rather than a short file.
read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity);
// The same into `into`, made as large as the file (a regular file's size, or growing as a pipe
// gives more) and never more than `capacity`: a small file takes no more room than it needs.
// `into` holds the bytes read.
read_result read_file(const char* path, byte_buffer& into, std::size_t capacity);

// How a program names a failed read: "cannot open" or "cannot read" (nullptr for ok). The
// message is this and the path; for no_disk, see disk_message.
const char* read_problem(read_status status);
// That message: the problem, a space and the path.
std::string read_message(read_status status, const char* path);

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
    // The same, reading the bytes of disk `disk` (1 first) of the file into `im` (read_disk);
    // no_disk when the file holds fewer. The disks before it, and what follows its bytes, stay
    // in the file to be copied to the output unchanged.
    read_result open(const char* path, const std::string& output, image& im, int disk = 1);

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

// Reads an image's bytes from `fd` into im.bytes: image_bytes of them, or as many as its size
// field says when that is more (up to read_limit); fewer if the file ends first. im.size is
// how many were read. False on a read error.
bool read_disk(int fd, image& im);

// An image file read a disk at a time without opening the disks as images, for a checker.
class image_file {
public:
    image_file() = default;
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;
    ~image_file();

    read_status open(const char* path);
    // Its disks (disks_of); the last one's length counts up to read_limit bytes past its start
    // where the file's size is not known until it is read (a pipe).
    const std::vector<disk_extent>& disks() const { return disks_; }
    // Reads disk k (0 first) into `im` as read_disk does.
    bool read(std::size_t k, image& im);

private:
    int fd_ = -1;
    bool sized_ = false;  // a regular file, whose size fstat gives
    std::vector<disk_extent> disks_;
};

// Reading and opening an input image (open_disk) under format `f`, or the one it is found to
// be, and how a program names what went wrong.
// `disk` picks a disk of a file that holds several (1 first); no_disk: the file holds fewer.
// Where several formats fit, `fitting` (when given) receives them (open_disk).
enum class load_status { ok, cannot_open, cannot_read, bad_image, unknown_format, several_formats, not_an_image, no_disk };
// The whole message: "cannot open PATH", "cannot read PATH", "no disk N in PATH", or the disk
// core's line for an image that does not open (open_refusal, naming `fitting`).
std::string load_message(load_status status, const char* path, int disk, const candidates& fitting = {});
load_status load_image(const char* path, image& im, const format* f = nullptr, int disk = 1,
                       candidates* fitting = nullptr);
// The same through an image source, which locks the image when `output` names it, for a
// program that writes (open_for::writing: without `f`, it never chooses among several formats).
load_status load_image(image_source& source, const char* path, const std::string& output, image& im,
                       const format* f = nullptr, int disk = 1, candidates* fitting = nullptr);

}  // namespace disk
