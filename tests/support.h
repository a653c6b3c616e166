// Helpers for tests that run the real programs in a fresh folder and look inside images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "default_disk.h"

namespace test {

using bytes = std::vector<unsigned char>;

// A fresh folder, removed with everything in it when the object goes away.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct run_result {
    int status;          // exit status, or -1 if the program did not exit normally
    std::string output;  // standard output
};

// Runs a shell command line in `dir`.
run_result run(const std::string& dir, const std::string& command);

// Runs a shell command line in `dir` with its standard error kept apart from its standard output,
// caught outside `dir` so that `dir` holds only what the command leaves there.
struct streams_result {
    int status;
    std::string out, err;
};
streams_result run_apart(const std::string& dir, const std::string& command);
std::string quote(const std::string& word);

// Deterministic contents: `size` bytes that differ with `seed` and never repeat within 256.
bytes pattern(std::size_t size, unsigned seed);
void write_file(const std::string& path, const bytes& data);
bytes read_file(const std::string& path);
bool exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& dir);

// The 256 data bytes of a sector of a well-formed image.
bytes sector(const bytes& image, int track, int sector);
// The 32 bytes of directory entry i (0 to 127).
bytes entry(const bytes& image, int i);
// The data bytes of all 1,280 sectors in disk order, as a raw image that cpmtools reads.
bytes raw(const bytes& image);
// Writes a raw disk as a D88 image laid out as a fresh one.
bytes d88_from_raw(const bytes& raw_disk);

// Equal byte strings; on a difference, says where the first one is rather than printing both.
testing::AssertionResult same(const bytes& actual, const bytes& expected);

// The `size` bytes a file's reader sees, padded with zero bytes to whole 128-byte records.
bytes padded_to_records(bytes data);

// The four inputs of imgforge.
struct inputs {
    std::size_t boot = 300, system = 4096, bios = 1000, program = 100;
};
void write_inputs(const temp_dir& dir, const inputs& sizes);

// The programs under test, quoted for a command line: program("imgdir").
std::string program(const std::string& name);
std::string imgforge();
std::string imgstow();

// An image made by imgforge from inputs of these sizes.
bytes forged_image(const inputs& sizes = {});

// An image made by imgforge from the default inputs, made once per test program.
const bytes& fresh_image();

// A test's name from its parameter's `name`, in the letters a test name may have ('-' as '_').
template <class Param>
std::string name_label(const testing::TestParamInfo<Param>& info)
{
    std::string label = info.param.name;
    for (char& c : label)
        if (c == '-') c = '_';
    return label;
}

// The shipped cpmtools disk definition of this disk (format `diskdef`), copied as "diskdefs"
// into `dir`, where cpmtools run in `dir` find it.
inline constexpr const char* diskdef = "d88cpm";
void write_diskdefs(const temp_dir& dir);

}  // namespace test
