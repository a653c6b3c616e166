// The world of a program's run over this machine's files (world.h's calls): the input image
// read from its file, locked when the run writes over it; the host files read whole and their
// modification times; the output written beside its path and renamed into place, as output.h
// guards it; the definitions read as diskdefs.h finds them; the time as the local clock tells.
#pragma once

#include <cstdio>

#include "input.h"
#include "output.h"
#include "world.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

class file_world {
public:
    format_result find_format(std::string_view name);
    const candidates& detection_candidates();
    read_status open_input(const std::string& path, const std::string* output);
    bool input_is_output() const { return input_.is_output(); }
    std::vector<disk_extent> input_disks() { return input_.disks(); }
    bool read_input(std::size_t start, image& im) { return input_.read_at(start, im); }
    bool last_disk_length(const image& im, std::size_t& length) { return input_.last_length(im, length); }
    bool copy_input_before() { return input_.copy_before(output_.stream()); }
    bool copy_input_rest() { return input_.copy_rest(output_.stream()); }
    read_result read_file(const std::string& path, unsigned char* to, std::size_t capacity);
    read_result read_file(const std::string& path, byte_buffer& into, std::size_t capacity);
    std::int64_t file_length(const std::string& path);
    std::optional<moment> modified(const std::string& path);
    open_status open_output(const std::string& path, existing_output rule, const format* fmt,
                            std::int64_t raw_length);
    bool write_output(const byte_pieces& pieces);
    bool commit_output() { return output_.commit(); }
    bool is_folder(const std::string& path);
    bool exists(const std::string& path);
    bool open_file(const std::string& path);
    void write_file(std::span<const unsigned char> bytes);
    bool date_file(const moment& m);
    bool finish_file() { return files_.back()->finish(false); }
    commit_result commit_files(bool replace) { return commit_all(files_, replace); }
    void write_standard_output(std::span<const unsigned char> bytes);
    bool standard_output_written();
    void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
    std::optional<moment> now();

private:
    image_source input_;
    output_file output_;
    // Held by pointer, as an output cannot move; on a failure, going away they remove their
    // temporary files.
    std::vector<std::unique_ptr<output_file>> files_;
    bool standard_output_ = false;  // taken as the run's output (use_standard_output)
};
static_assert(world<file_world>);

}  // namespace host
