// The world outside a program's run: every touch of files, locks and the clock that a run makes
// goes through one small table of calls, so that each run is written once (runs.h) and serves
// the programs, with files behind the calls (host/), and the page and the tests, with bytes in
// memory behind them (memory_world here). The calls say what a run needs, not how a system
// gives it: the input image and its disks, the host files a run reads and their times, the
// output's pieces and its commit, the time now.
#pragma once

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

// The calls. A run makes them in the order a program makes its system calls, so that the same
// failure wins where several apply, whatever is behind them.
class world {
public:
    virtual ~world() = default;

    // ---- The definitions. ----
    // -f NAME: the first definition of the name where the front end looks for one.
    virtual format_result find_format(std::string_view name) = 0;
    // The formats an image given without -f may be found to be.
    virtual const candidates& detection_candidates() = 0;

    // ---- The input image. ----
    // Opens the image at `path`. With `output`, the path a run writes, the input is locked until
    // the run is over when the output names the same file, so that runs on one image take
    // their turns; input_is_output tells. cannot_open, or cannot_read for one that opens but
    // cannot be looked at.
    virtual read_status open_input(const std::string& path, const std::string* output = nullptr) = 0;
    virtual bool input_is_output() const = 0;
    // The disks of the input (disks_of among detection_candidates()).
    virtual std::vector<disk_extent> input_disks() = 0;
    // Reads the bytes of the disk that starts at `start` into im.bytes, as many as its size field
    // asks for (disk_read_bytes), fewer where the input ends; im.size is how many. False on a
    // read error.
    virtual bool read_input(std::size_t start, image& im) = 0;
    // The length of the input's last disk, after read_input has read it into `im`: `length`
    // holds what input_disks said; for an input whose size is not known until it is read (a
    // pipe), it becomes what was read of it and what follows, up to max_image_bytes from its
    // start. False on a read error.
    virtual bool last_disk_length(const image& im, std::size_t& length) = 0;
    // To the output: the input's bytes before the disk read last, and those after what was read
    // of it. False on a read error.
    virtual bool copy_input_before() = 0;
    virtual bool copy_input_rest() = 0;

    // ---- Host files. ----
    // Up to `capacity` bytes from the start of the file at `path` into `to`; a read error (a
    // folder where a file should be) is cannot_read rather than a short file.
    virtual read_result read_file(const std::string& path, unsigned char* to, std::size_t capacity) = 0;
    // The same into `into`, made as large as the file and never more than `capacity`.
    virtual read_result read_file(const std::string& path, byte_buffer& into, std::size_t capacity) = 0;
    // The length of the file at `path` when it is a regular file, or -1.
    virtual std::int64_t file_length(const std::string& path) = 0;
    // The local time the file at `path` was last modified, to the minute; none where it cannot
    // be told.
    virtual std::optional<moment> modified(const std::string& path) = 0;

    // ---- The output. ----
    // Opens the output at `path`, which replaces only what `rule` lets it: with
    // existing_output::image an image (under `fmt`, or any format when null) or the input itself,
    // with existing_output::raw a file of `raw_length` bytes.
    virtual open_status open_output(const std::string& path, existing_output rule, const format* fmt = nullptr,
                                    std::int64_t raw_length = 0) = 0;
    // Writes the pieces back to back. False on a write error, which commit_output reports too.
    virtual bool write_output(const byte_pieces& pieces) = 0;
    // Puts the output in place, whole: synced and renamed over what was at its path. False if
    // it could not be; nothing is then at the path but what was there before.
    virtual bool commit_output() = 0;

    // ---- A set of host files written into a folder, all or none (imgfetch). ----
    // Whether `path` names a folder.
    virtual bool is_folder(const std::string& path) = 0;
    // Whether anything is at `path`, a dangling link too.
    virtual bool exists(const std::string& path) = 0;
    // Starts the next file of the set, at `path`; false if it cannot be.
    virtual bool open_file(const std::string& path) = 0;
    // Writes the bytes of the file started last; errors show when it is finished.
    virtual void write_file(std::span<const unsigned char> bytes) = 0;
    // Gives the file started last, its bytes all written, the modification time `m` (local
    // time); false if it cannot be set.
    virtual bool date_file(const moment& m) = 0;
    // Finishes the file started last (unsynced: a copy of what the image keeps); false if any
    // write to it failed.
    virtual bool finish_file() = 0;
    // Moves the files into place, in order: with `replace` over what is at their paths, a
    // failure leaving those before it in place; without, over nothing, all or none.
    virtual commit_result commit_files(bool replace) = 0;

    // ---- Standard output, for a run that writes its files there. ----
    virtual void write_standard_output(std::span<const unsigned char> bytes) = 0;
    // Whether everything written to it got there.
    virtual bool standard_output_written() = 0;

    // ---- The clock. ----
    // The local time now, to the minute; none where it cannot be told.
    virtual std::optional<moment> now() = 0;
};

// A world in memory: the input is bytes the caller holds, the host files are named views, the
// definitions are a text (./diskdefs's), the output is collected. Nothing here is locked or
// synced; a commit keeps what was written.
class memory_world final : public world {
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

    format_result find_format(std::string_view name) override;
    const candidates& detection_candidates() override { return among_; }
    read_status open_input(const std::string&, const std::string*) override { return read_status::ok; }
    bool input_is_output() const override { return false; }
    std::vector<disk_extent> input_disks() override;
    bool read_input(std::size_t start, image& im) override;
    bool last_disk_length(const image&, std::size_t&) override { return true; }
    bool copy_input_before() override;
    bool copy_input_rest() override;
    read_result read_file(const std::string& path, unsigned char* to, std::size_t capacity) override;
    read_result read_file(const std::string& path, byte_buffer& into, std::size_t capacity) override;
    std::int64_t file_length(const std::string& path) override;
    std::optional<moment> modified(const std::string& path) override;
    open_status open_output(const std::string&, existing_output, const format*, std::int64_t) override;
    bool write_output(const byte_pieces& pieces) override;
    bool commit_output() override { return true; }
    bool is_folder(const std::string&) override { return true; }
    bool exists(const std::string&) override { return false; }
    bool open_file(const std::string& path) override;
    void write_file(std::span<const unsigned char> bytes) override;
    bool date_file(const moment&) override { return true; }
    bool finish_file() override { return true; }
    commit_result commit_files(bool) override { return {commit_status::ok, written_.size()}; }
    void write_standard_output(std::span<const unsigned char> bytes) override;
    bool standard_output_written() override { return true; }
    std::optional<moment> now() override { return now_; }

    // What the run wrote: its output, the files of its set by their paths, its standard output.
    std::vector<unsigned char>& output() { return output_; }
    struct written_file {
        std::string name;
        std::vector<unsigned char> data;
    };
    std::vector<written_file>& files() { return written_; }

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
};

}  // namespace disk
