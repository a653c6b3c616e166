// Whole-file reading, the input image of a program that writes an image, and all-or-nothing
// file writing, shared by every program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "disk.h"

namespace disk {

struct image;
struct format;

enum class read_status { ok, cannot_open, cannot_read, no_disk };
struct read_result {
    read_status status;
    std::size_t size;
};

// Reads up to `capacity` bytes from the start of the file at `path` into `buffer`. A read error,
// such as a folder where a file should be, is cannot_read rather than a short file.
read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity);

// How a program names a failed read: "cannot open" or "cannot read" (nullptr for ok). The
// message is this and the path; for no_disk, see disk_message.
const char* read_problem(read_status status);

// The disks of an image file, which may hold several one after another: each starts where the
// size field of the one before says it ends, as long as what follows is a whole disk by its
// own size field (at least header_bytes, and no more than the bytes left). `length` runs to
// the next disk, or for the last one to the end of the file, so that bytes that form no disk
// belong to the disk before them. A file too short for a header is one disk.
struct disk_extent {
    std::size_t start, length;
};
std::vector<disk_extent> disks_of(int fd);

// "no disk N in PATH".
std::string no_disk_message(int disk, const char* path);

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
// be, and how a program names what went wrong: "cannot open", "cannot read", "bad image" or
// "unknown format", followed by the path.
// `disk` picks a disk of a file that holds several (1 first); no_disk: the file holds fewer.
enum class load_status { ok, cannot_open, cannot_read, bad_image, unknown_format, no_disk };
const char* load_problem(load_status status);
// The whole message: the problem and the path, or "no disk N in PATH".
std::string load_message(load_status status, const char* path, int disk);
load_status load_image(const char* path, image& im, const format* f = nullptr, int disk = 1);
// The same through an image source, which locks the image when `output` names it, for a
// program that writes (open_for::writing: without `f`, it never chooses among several formats).
load_status load_image(image_source& source, const char* path, const std::string& output, image& im,
                       const format* f = nullptr, int disk = 1);

// What open reports for an image output.
enum class open_status { ok, cannot_open, not_an_image };

// What a file already at an image output's path may be.
enum class existing_output {
    any,    // anything but a folder is replaced: a program whose output name is fixed
    image,  // a regular file that is an image (disk::is_image); anything else is not_an_image
    raw,    // a regular file of the raw disk's length; anything else is not_an_image
};

// What moving an output into place came to: exists, a file at its path that was not to be
// replaced.
enum class commit_status { ok, exists, cannot_write };

class output_file;

// Moves every one of `outputs` into place, in order, as commit does. With `replace`, each goes
// over whatever is at its path, and a failure leaves those before it in place. Without it, none
// goes over anything at its path, a file that appeared after it was opened included, and a
// failure removes again those already moved (if their paths still name them): all or nothing.
// The signals that end the program are held back meanwhile, so that none leaves part of them.
// `failed` is the one that could not be moved, when the status is not ok.
struct commit_result {
    commit_status status;
    std::size_t failed;
};
commit_result commit_all(const std::vector<std::unique_ptr<output_file>>& outputs, bool replace);

// A file that appears at its path only when complete. It is written to a temporary file beside
// the path and renamed over it by commit(); until then an existing file at the path stays as it
// was, and an uncommitted temporary file is removed when the object goes away, and also when the
// program is ended by a signal whose default action ends it (all but SIGKILL), which then ends
// it as it would have; a signal the program was started ignoring stays ignored. SIGXFSZ is
// ignored once an output is open, so that going over a file-size limit is a failed write.
//
// A file replaced keeps its permission bits and, where the running user may set them, its owner
// and group; a new file gets 0666 less the umask. The temporary name is a dot, the file's name,
// cut to leave room, and ".XXXXXX" (".NAME.XXXXXX"), so that it stays within NAME_MAX and out of
// listings and globs.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // A plain host file. A symbolic link at the path is itself replaced, never followed. Unless
    // `buffered`, the stream has no buffer, for a caller that writes the whole file in one piece.
    // False if the temporary file cannot be created or `path` names a folder.
    bool open(const std::string& path, bool buffered = true);

    // An image. A symbolic link at the path is written through, to the file it points to or,
    // when that does not exist yet, to a new file where it points; the link stays. cannot_open:
    // a loop of links, a missing folder, a folder at the path, an existing file that the user
    // may not write (access W_OK), or no temporary file. With existing_output::image, what is
    // already there must be an image, unless it is `input` itself (input->is_output()), which
    // the caller has read and checked; it is an image under `fmt`, or any format when that is
    // null. With existing_output::raw, what is there must be `raw_length` bytes long.
    open_status open_image(const std::string& path, existing_output rule, const image_source* input = nullptr,
                           const format* fmt = nullptr, long raw_length = raw_bytes);

    std::FILE* stream() const { return stream_; }

    // Flushes and closes the temporary file, syncing it to the disk first when `sync` is set.
    // False if any step fails (or any earlier write did); the temporary file is then gone.
    // A caller that writes several files finishes them all before it commits any.
    bool finish(bool sync = true);

    // Finishes the temporary file (with a sync) if that is not done yet, and renames it to the
    // path. False if any step fails; the temporary file is then gone.
    bool commit();

private:
    friend commit_result commit_all(const std::vector<std::unique_ptr<output_file>>&, bool);

    // `existing` describes what is at `target` now, or is null if nothing is.
    bool create(const std::string& target, const struct stat* existing, bool buffered = true);
    void discard();
    // Commits, over what is at the path only if `replace`.
    commit_status place(bool replace);
    // Removes the file place moved to the path, if the path still names it.
    void withdraw();

    struct file_id {
        dev_t dev = 0;
        ino_t ino = 0;
    } placed_;  // the file place moved to the path
    std::string path_, temp_;
    int slot_ = -1;  // where temp_ is listed for the signal handler
    std::FILE* stream_ = nullptr;
    std::unique_ptr<std::array<char, 1 << 16>> buffer_;  // fewer, larger writes
};

// Standard output taken as a program's output: SIGXFSZ is ignored, as once an output_file is
// open, so that going over a file-size limit is a failed write rather than the end of the run.
void use_standard_output();

// Flushes standard output and tells whether everything written to it got there; when not, says
// "cannot write standard output" on standard error.
bool standard_output_written();

// What writing a whole image out went to.
enum class write_status { ok, cannot_open, not_an_image, cannot_read_input, cannot_write };

// Writes `data` (a whole image) to `path` as an image output (open_image with
// existing_output::image under `fmt`), with the disks of `input` before it in front and
// everything in `input` after its bytes behind, and commits it. cannot_read_input: reading the rest of the input failed. Nothing is at the path
// but what was there before unless the result is ok.
write_status write_image(const std::string& path, const unsigned char* data, std::size_t size, image_source& input,
                         const format* fmt = nullptr);

}  // namespace disk
