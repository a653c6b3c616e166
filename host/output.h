// The host's guarded output: a file that appears at its path only when complete (a temporary
// file beside it, synced, then renamed), never replacing what it should not, all of a group of
// files or none, removed again when a signal ends the program, and past a file-size limit a
// failed write rather than the end of the run. It knows files, links, modes and signals, and of
// images only whether what is already at a path is one (the disk core tells).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "disk.h"
#include "format.h"
#include "input.h"
#include "world.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

class output_file;

// Moves every one of `outputs` into place, in order, as commit does. With `replace`, each goes
// over whatever is at its path, and a failure leaves those before it in place. Without it, none
// goes over anything at its path, a file that appeared after it was opened included, and a
// failure removes again those already moved (if their paths still name them): all or nothing.
// The signals that end the program are held back meanwhile, so that none leaves part of them,
// and, once any file stays in place, until the program exits (as after commit).
// `failed` is the one that could not be moved, when the status is not ok.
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
    // already there must be an image, unless it is the input itself (`input_is_output`), which
    // the caller has read and checked; it is an image under `fmt`, or any format when that is
    // null. With existing_output::raw, what is there must be `raw_length` bytes long.
    open_status open_image(const std::string& path, existing_output rule, bool input_is_output = false,
                           const format* fmt = nullptr, std::int64_t raw_length = 0);

    // An image's stream has no buffer of its own: a program writes a whole image in one piece,
    // which goes to the file in one write, not copied through a buffer.
    std::FILE* stream() const { return stream_; }

    // Writes the pieces back to back straight to the file, in as few calls as the system takes
    // (writev), for an output whose stream has no buffer. False on a write error, which finish
    // then reports as well.
    bool write(const std::vector<std::span<const unsigned char>>& pieces);

    // Flushes and closes the temporary file, syncing it to the disk first when `sync` is set.
    // False if any step fails (or any earlier write did); the temporary file is then gone.
    // A caller that writes several files finishes them all before it commits any.
    bool finish(bool sync = true);

    // Finishes the temporary file (with a sync) if that is not done yet, and renames it to the
    // path. False if any step fails; the temporary file is then gone. From the rename on, the
    // signals that end the program are held until it exits, once the rename has succeeded: the
    // output is in place, and a signal then never turns the run into a failure. A program
    // commits its output last.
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
    bool write_failed_ = false;  // a write past the stream failed
    std::unique_ptr<std::array<char, 1 << 16>> buffer_;  // fewer, larger writes
};

}  // namespace host
