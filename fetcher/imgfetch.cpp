// imgfetch: copies the CP/M files that match name patterns out of a D88 image into a host folder,
// or to standard output. Every check is made before anything is written, and the files appear in
// the folder only once all of them are written.
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "stdout.h"
#include "work.h"

namespace {

// -p (dates) is told in the man page; the usage line stays as it has always been.
const char* const usage = "usage: imgfetch [-t] [-o] [-p] [-f format] [-d disk] image.d88 name... folder";

disk::image image;

// The bytes of a fetched file, after the text rule if `text` is set, written to `out`. Errors stay
// in the stream's error flag.
void put(const disk::file& f, bool text, std::FILE* out)
{
    // One buffer for every file, so that its memory is taken once.
    static std::vector<unsigned char> data;
    disk::fetched_bytes(image, f, text, data);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), out);
}

// With -p: gives the file written to `out` (its bytes all written) the modification time of the
// CP/M file's update stamp, as its local time; a file without one keeps the time the system
// gave it. False if the time cannot be set.
bool keep_date(const disk::file& f, std::FILE* out)
{
    const std::optional<disk::moment> updated = disk::times_of(image, f).updated;
    if (!updated) return true;
    const std::optional<std::time_t> t = disk::host_time(*updated);
    if (!t) return true;
    const timespec times[2] = {{0, UTIME_OMIT}, {*t, 0}};
    return std::fflush(out) == 0 && futimens(fileno(out), times) == 0;
}

// What the command line asks for; false if it does not fit the usage line. Options come first
// and may be joined ("-to").
struct command {
    bool text = false, force = false, preserve = false;
    const char* format = nullptr;
    const char* disk = nullptr;  // as -d gave it
    const char* image = nullptr;
    std::vector<const char*> names;
    std::string folder;
};
bool parse(int argc, char** argv, command& c)
{
    disk::options o;
    if (!disk::parse_options(argc, argv, "top", "fd", o) || argc - o.first < 3) return false;
    c.disk = o['d'];
    c.text = o.has('t');
    c.force = o.has('o');
    c.preserve = o.has('p');
    c.format = o['f'];
    c.image = argv[o.first];
    c.names.assign(argv + o.first + 1, argv + argc - 1);
    c.folder = argv[argc - 1];
    return true;
}

// Writes the files into the folder, all or nothing: every host path is checked first, then each
// file goes to a temporary file (unsynced: these are copies of what the image keeps), and only
// when all are written do they all move into place. A link at a host path is replaced, never
// followed out of the folder. Without -o, a file that appears at a host path meanwhile is not
// replaced either: the run fails on it and takes back the files it had moved.
int write_folder(const command& c, const disk::fetch_plan& plan)
{
    struct stat st;
    // An empty folder name leaves the line at its words.
    if (stat(c.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return disk::refuse(c.folder.empty() ? std::string("not a folder") : "not a folder " + c.folder);
    const std::string prefix = c.folder.back() == '/' ? c.folder : c.folder + "/";
    std::vector<std::string> paths;
    const std::vector<const disk::file*>& chosen = plan.files;
    const std::size_t repeated = disk::first_repeated(plan.host_names);
    for (std::size_t i = 0; i < plan.host_names.size(); ++i) {
        paths.push_back(prefix + plan.host_names[i]);
        // Two files of one host name would overwrite each other; without -o nothing that is
        // there, a dangling link included, is replaced.
        if (i == repeated || (!c.force && lstat(paths.back().c_str(), &st) == 0))
            return disk::refuse(disk::file_exists_message(paths.back()));
    }
    // Held by pointer, as an output cannot move; on a failure, going away they remove their
    // temporary files.
    std::vector<std::unique_ptr<disk::output_file>> outputs;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        disk::output_file& out = *outputs.emplace_back(std::make_unique<disk::output_file>());
        // Each file goes out in one write, straight from its bytes, not through a stream buffer.
        if (!out.open(paths[i], false)) return disk::refuse("cannot write " + paths[i]);
        put(*chosen[i], c.text, out.stream());
        if (c.preserve && !keep_date(*chosen[i], out.stream())) return disk::refuse("cannot write " + paths[i]);
        if (!out.finish(false)) return disk::refuse("cannot write " + paths[i]);
    }
    const disk::commit_result placed = disk::commit_all(outputs, c.force);
    switch (placed.status) {
    case disk::commit_status::ok: return 0;
    case disk::commit_status::exists: return disk::refuse(disk::file_exists_message(paths[placed.failed]));
    case disk::commit_status::cannot_write: break;
    }
    return disk::refuse("cannot write " + paths[placed.failed]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto info = disk::info_option(argc, argv, "imgfetch", usage,
                                            "Copies CP/M files out of a D88 image into a folder, or to standard output for a folder -.\n"
                                            "  -t         as text: up to the first 0x1A byte, each CR LF as LF\n"
                                            "  -o         replace what is already at a host path\n"
                                            "  -p         give each file the update time the disk keeps for it\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       disk N of a file that holds several, from 1 (default 1)")) {
        return disk::print_info(*info);
    }
    command c;
    if (!parse(argc, argv, c)) return disk::refuse(usage);
    int wanted = 1;
    disk::format_choice fmt;
    if (!disk::take_disk(c.disk, wanted) || !disk::take_format(c.format, fmt)) return 1;

    disk::candidates fitting;
    if (const disk::load_status s = disk::load_image(c.image, image, fmt.get(), wanted, &fitting); s != disk::load_status::ok)
        return disk::refuse(disk::load_message(s, c.image, wanted, fitting));

    // The files to fetch, in the order of the directory; a file that several patterns match once.
    const disk::catalog catalog = disk::read_directory(image);
    const disk::fetch_plan plan = disk::plan_fetch(image, catalog, c.names.data(), static_cast<int>(c.names.size()));
    if (plan.status != disk::fetch_status::ok) return disk::refuse(disk::fetch_refusal(plan.status, plan.what));
    // A file in sectors the image marks as bad is still fetched: its bytes are all there is.
    for (const std::string& bad : plan.bad_sectors) std::fprintf(stderr, "%s\n", disk::bad_sector_message(bad).c_str());

    if (c.folder != "-") return write_folder(c, plan);
    disk::use_standard_output();
    for (const disk::file* f : plan.files) put(*f, c.text, stdout);
    return disk::standard_output_written() ? 0 : 1;
}
