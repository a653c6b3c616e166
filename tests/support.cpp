/*
 * Gives the tests scratch directories, shell commands with captured output, file access, and ways
 * to cut a disk image into sectors, directory entries and raw data. Images come from running
 * imgforge on patterned inputs in a scratch directory and reading the result before that directory
 * is removed. Failed setup steps throw, whereas run hands a command's exit status back to the
 * caller.
 */
#include "support.h"

#include "image.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

temp_dir::temp_dir()
{
    // mkdtemp replaces the X characters in place, so name holds the real path afterwards.
    std::string name = "/tmp/imgtest.XXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

temp_dir::~temp_dir()
{
    // Permissions are restored first because rm cannot empty a directory it may not write to; the
    // semicolon lets rm run even if chmod fails.
    run("/", "chmod -R u+rwx " + quote(path_) + "; rm -rf " + quote(path_));
}

std::string quote(const std::string& word)
{
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added, and the word reopened: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Captures standard output only. If cd fails, the command joined to it by && does not start, and
// the status tells of the failure.
run_result run(const std::string& dir, const std::string& command)
{
    const std::string line = "cd " + quote(dir) + " && " + command;
    std::FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // The status is -1 when the shell did not exit normally, for example when a signal ended it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

streams_result run_apart(const std::string& dir, const std::string& command)
{
    // The error text goes to a directory of its own, so no extra file appears in dir.
    const temp_dir side;
    const run_result r = run(dir, command + " 2>" + quote(side / "err"));
    const bytes err = read_file(side / "err");
    return {r.status, r.output, std::string(err.begin(), err.end())};
}

bytes pattern(std::size_t size, unsigned seed)
{
    bytes data(size);
    // The seed shifts the start, so files with different small seeds differ from their first byte:
    // seed 1 begins with 32, seed 2 with 63.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>((i * 7 + i / 251 + seed * 31 + 1) & 0xFF);
    return data;
}

void write_file(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened yields an empty list. Sorting is needed because readdir
// promises no order.
std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bytes sector(const bytes& image, int track, int sector)
{
    // Sectors count from 1, and the doubled track number means that only even indexes reach
    // track_offset.
    const long at = disk::sector_data(disk::track_offset(track * 2), sector);
    return bytes(image.begin() + at, image.begin() + at + disk::sector_bytes);
}

bytes entry(const bytes& image, int i)
{
    // Entry 0 is in sector 1, and entry number entries_per_sector is the first of sector 2. The
    // track is fixed, so i must stay within the entries that one track holds.
    const bytes s = sector(image, disk::system_tracks, i / disk::entries_per_sector + 1);
    const auto at = s.begin() + i % disk::entries_per_sector * disk::entry_bytes;
    return bytes(at, at + disk::entry_bytes);
}

bytes raw(const bytes& image)
{
    bytes disk_data;
    for (int t = 0; t < disk::tracks; ++t)
        for (int s = 1; s <= disk::sectors_per_track; ++s) {
            const bytes data = sector(image, t, s);
            disk_data.insert(disk_data.end(), data.begin(), data.end());
        }
    return disk_data;
}

bytes d88_from_raw(const bytes& raw_disk)
{
    bytes image(disk::image_bytes);
    // Only pointers are passed, so raw_disk must already hold a whole disk.
    wrap_raw(raw_disk.data(), image.data());
    return image;
}

testing::AssertionResult same(const bytes& actual, const bytes& expected)
{
    // The four-iterator form stops at the shorter end, so a mere prefix leaves one iterator short
    // of its end and fails.
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                               << ", first difference at offset " << (a - actual.begin());
    if (a != actual.end() && e != expected.end()) failure << ": " << int{*a} << " instead of " << int{*e};
    return failure;
}

bytes padded_to_records(bytes data)
{
    // Rounds up to whole records; empty data stays empty.
    data.resize((data.size() + disk::record_bytes - 1) / disk::record_bytes * disk::record_bytes, 0);
    return data;
}

void write_inputs(const temp_dir& dir, const inputs& sizes)
{
    // Each input has its own seed, so contents swapped between files show up.
    write_file(dir / "mybootsr.bin", pattern(sizes.boot, 1));
    write_file(dir / "cpm.bin", pattern(sizes.system, 2));
    write_file(dir / "mybiossr.bin", pattern(sizes.bios, 3));
    write_file(dir / "width.com", pattern(sizes.program, 4));
}

std::string program(const std::string& name) { return quote(PROGRAM_DIR "/" + name); }
std::string imgforge() { return program("imgforge"); }
std::string imgstow() { return program("imgstow"); }

bytes forged_image(const inputs& sizes)
{
    temp_dir dir;
    write_inputs(dir, sizes);
    const run_result r = run(dir.path(), imgforge());
    if (r.status != 0) throw std::runtime_error("imgforge failed: " + r.output);
    return read_file(dir / "cpm.d88");
}

const bytes& fresh_image()
{
    // Built on the first call and shared from then on; a test that wants to alter the image needs
    // its own copy.
    static const bytes image = forged_image();
    return image;
}

void write_diskdefs(const temp_dir& dir)
{
    write_file(dir / "diskdefs", read_file(SHARE_DIR "/diskdefs"));
}

}  // namespace test
