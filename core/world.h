// The world outside a program's run: every touch of files, locks and the clock that a run makes
// goes through one small table of calls (the concept `world`), so that each run is written once
// (runs.h) and serves the programs, with files behind the calls (host/file_world.h), and the
// page and the tests, with bytes in memory behind them (memory_world here). The calls say what a run needs, not how a system
// gives it: the input image and its disks, the host files a run reads and their times, the
// output's pieces and its commit, the time now.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect.h"
#include "format.h"
#include "reader.h"
#include "sets.h"
#include "stamps.h"

namespace disk {

// What reading an input came to, and how many bytes it gave.
enum class read_status { ok, cannot_open, cannot_read, no_disk };
struct read_result {
    read_status status;
    std::size_t size;
};
// How a program names a failed read: "cannot open" or "cannot read" (nullptr for ok). The
// message is this and the path; for no_disk, see no_disk_message.
const char* read_problem(read_status status);
// That message: the problem, a space and the path.
std::string read_message(read_status status, std::string_view path);

// What opening an image output came to.
enum class open_status { ok, cannot_open, not_an_image };

// What a file already at an image output's path may be.
enum class existing_output {
    any,    // anything but a folder is replaced: a program whose output name is fixed
    image,  // a regular file that is an image (disk::is_image); anything else is not_an_image
    raw,    // a regular file of the raw disk's length; anything else is not_an_image
};

// What moving a set of files into place came to: exists, a file at a path that was not to be
// replaced; `failed` is the one that could not be moved, when the status is not ok.
enum class commit_status { ok, exists, cannot_write };
struct commit_result {
    commit_status status;
    std::size_t failed;
};

using byte_pieces = std::vector<std::span<const unsigned char>>;

// The calls, as a concept: what a type must give to be a world. A run makes them in the order a
// program makes its system calls, so that the same failure wins where several apply, whatever
// is behind them. The runs are templates over the world (runs_over.h), so that a program
// carries the code of the calls its run makes and no other.
//
// The definitions:
//   find_format(name)              -f NAME: the first definition of the name where the front
//                                  end looks for one (a format_result)
//   detection_candidates()         the formats an image given without -f may be found to be
// The input image:
//   open_input(path, output)       opens it (a read_status: cannot_open, or cannot_read for one
//                                  that opens but cannot be looked at); with `output` (a
//                                  const std::string*, the path the run writes; null for none)
//                                  it is locked until the run is over when the output names the
//                                  same file, so that runs on one image take their turns
//   input_is_output()              whether it did
//   input_disks()                  its disks (disks_of among detection_candidates())
//   read_input(start, im)          the bytes of the disk that starts at `start` into im.bytes, as
//                                  many as its start asks for (disk_read_length), fewer where
//                                  the input ends; im.size is how many. False on a read error
//   last_disk_length(im, length)   the length of its last disk once read: `length` holds what
//                                  input_disks said; for an input whose size is not known until
//                                  it is read (a pipe), it becomes what was read and what
//                                  follows, up to max_image_bytes. False on a read error
//   copy_input_before()            to the output: the bytes before the disk read last, and
//   copy_input_rest()              those after what was read of it. False on a read error
// Host files:
//   read_file(path, to, capacity)  up to `capacity` bytes from the start of the file into `to`
//                                  (a pointer, or a byte_buffer made as large as the file); a
//                                  read error (a folder) is cannot_read, not a short file
//   file_length(path)              its length when it is a regular file, or -1
//   modified(path)                 the local time it was last modified, to the minute, if known
// The output:
//   open_output(path, rule, fmt, raw_length)  opens it; it replaces only what `rule` lets it:
//                                  with existing_output::image an image (under `fmt`, or any
//                                  when null) or the input itself, with existing_output::raw a
//                                  file of `raw_length` bytes (an open_status)
//   write_output(pieces)           writes the pieces back to back; a failure shows at commit
//   commit_output()                puts it in place, whole: synced and renamed over what was at
//                                  its path; false if it could not be, and nothing is there then
//                                  but what was there before
// A set of host files written into a folder, all or none (imgfetch):
//   is_folder(path), exists(path)  whether it names a folder; whether anything is there, a
//                                  dangling link too
//   open_file(path)                starts the next file of the set; false if it cannot be
//   write_file(bytes)              writes to the file started last
//   date_file(m)                   gives it, its bytes all written, the modification time `m`
//   finish_file()                  finishes it (unsynced: a copy of what the image keeps); false
//                                  if a write to it failed
//   commit_files(replace)          moves the files into place, in order: with `replace` over
//                                  what is at their paths, a failure leaving those before it in
//                                  place; without, over nothing, all or none (a commit_result)
// Standard output, for a run that writes its files there:
//   write_standard_output(bytes), standard_output_written()  whether all of it got there
// Messages:
//   say(line)                      a line on the way, as it comes (a program's standard error)
// The clock:
//   now()                          the local time, to the minute, if known
template <typename W>
concept world = requires(W& w, const W& cw, const std::string& path, image& im, std::size_t n, unsigned char* to,
                         byte_buffer& buffer, const byte_pieces& pieces, std::span<const unsigned char> bytes,
                         const moment& m) {
    { w.find_format(std::string_view()) } -> std::same_as<format_result>;
    { w.detection_candidates() } -> std::convertible_to<const candidates&>;
    { w.open_input(path, &path) } -> std::same_as<read_status>;
    { cw.input_is_output() } -> std::same_as<bool>;
    { w.input_disks() } -> std::same_as<std::vector<disk_extent>>;
    { w.read_input(n, im) } -> std::same_as<bool>;
    { w.last_disk_length(im, n) } -> std::same_as<bool>;
    { w.copy_input_before() } -> std::same_as<bool>;
    { w.copy_input_rest() } -> std::same_as<bool>;
    { w.read_file(path, to, n) } -> std::same_as<read_result>;
    { w.read_file(path, buffer, n) } -> std::same_as<read_result>;
    { w.file_length(path) } -> std::same_as<std::int64_t>;
    { w.modified(path) } -> std::same_as<std::optional<moment>>;
    { w.open_output(path, existing_output::any, nullptr, std::int64_t()) } -> std::same_as<open_status>;
    { w.write_output(pieces) } -> std::same_as<bool>;
    { w.commit_output() } -> std::same_as<bool>;
    { w.is_folder(path) } -> std::same_as<bool>;
    { w.exists(path) } -> std::same_as<bool>;
    { w.open_file(path) } -> std::same_as<bool>;
    w.write_file(bytes);
    { w.date_file(m) } -> std::same_as<bool>;
    { w.finish_file() } -> std::same_as<bool>;
    { w.commit_files(true) } -> std::same_as<commit_result>;
    w.write_standard_output(bytes);
    { w.standard_output_written() } -> std::same_as<bool>;
    w.say(path);
    { w.now() } -> std::same_as<std::optional<moment>>;
};

// A world in memory: the input is bytes the caller holds, the host files are named views, the
// definitions are a text (./diskdefs's), the output is collected. Nothing here is locked or
// synced; a commit keeps what was written.
class memory_world {
public:
    struct host_file {
        std::string name;
        std::span<const unsigned char> data;
        std::optional<moment> modified{};
    };

    memory_world(std::span<const unsigned char> input, const std::optional<std::string>& diskdefs,
                 std::vector<host_file> files = {}, std::optional<moment> now = {});
    // Its candidates point into its own formats.
    memory_world(const memory_world&) = delete;
    memory_world& operator=(const memory_world&) = delete;

    format_result find_format(std::string_view name);
    const candidates& detection_candidates() { return among_; }
    read_status open_input(const std::string&, const std::string*) { return read_status::ok; }
    bool input_is_output() const { return false; }
    std::vector<disk_extent> input_disks();
    bool read_input(std::size_t start, image& im);
    bool last_disk_length(const image&, std::size_t&) { return true; }
    bool copy_input_before();
    bool copy_input_rest();
    read_result read_file(const std::string& path, unsigned char* to, std::size_t capacity);
    read_result read_file(const std::string& path, byte_buffer& into, std::size_t capacity);
    std::int64_t file_length(const std::string& path);
    std::optional<moment> modified(const std::string& path);
    open_status open_output(const std::string&, existing_output, const format*, std::int64_t);
    bool write_output(const byte_pieces& pieces);
    bool commit_output() { return true; }
    bool is_folder(const std::string&) { return true; }
    bool exists(const std::string&) { return false; }
    bool open_file(const std::string& path);
    void write_file(std::span<const unsigned char> bytes);
    bool date_file(const moment&) { return true; }
    bool finish_file() { return true; }
    commit_result commit_files(bool) { return {commit_status::ok, written_.size()}; }
    void write_standard_output(std::span<const unsigned char> bytes);
    bool standard_output_written() { return true; }
    void say(const std::string& line) { said_.push_back(line); }
    std::optional<moment> now() { return now_; }

    // What the run wrote: its output, the files of its set by their paths, its standard output.
    std::vector<unsigned char>& output() { return output_; }
    struct written_file {
        std::string name;
        std::vector<unsigned char> data;
    };
    std::vector<written_file>& files() { return written_; }
    // The lines it said on the way.
    std::vector<std::string>& said() { return said_; }

private:
    const host_file* file(const std::string& path);

    std::span<const unsigned char> input_;
    std::optional<std::string> diskdefs_;
    std::vector<format> local_;
    candidates among_;
    std::vector<host_file> files_;
    std::size_t next_ = 0;  // past the host file read last
    std::optional<moment> now_;
    std::size_t start_ = 0, read_ = 0;  // the disk read last: where it starts, how many bytes
    std::vector<unsigned char> output_;
    std::vector<written_file> written_;
    std::vector<std::string> said_;
};
static_assert(world<memory_world>);

}  // namespace disk
