// The web library's core calls built natively, timed in a loop over bytes in memory, for
// bench/web to hold the browser's calls against:
//   runs ROUNDS CALLS IMAGE BLANK FILE [SET]
// times run_dir on IMAGE, run_stow of FILE (named as its last path part) onto BLANK and run_view
// of IMAGE as the page asks for it (its name, disk 1), and, given a SET of disks, run_view of each
// of its disks in turn, and a copy of BLANK's bytes into a new buffer, as a result is handed back. Each round makes CALLS calls and is timed as a whole with steady_clock;
// prints, for each call, its label and the median over the rounds of the time per call in
// microseconds. The files are read once, before any timing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "runs.h"

namespace {

using bytes = std::vector<unsigned char>;

bool read_whole(const char* path, bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Something of each result that the loop keeps, so that no call can be left out as unused.
std::size_t kept = 0;

// Runs `call` for an untimed round, then ROUNDS rounds of CALLS calls; the median time a call
// in microseconds. A call that fails (a non-zero status) ends the benchmark.
template <typename Call>
double time_call(const char* label, int rounds, int calls, Call call)
{
    std::vector<double> per_call;
    for (int round = -1; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            const disk::run_result r = call();
            if (r.status != 0) {
                std::fprintf(stderr, "runs: %s failed: %s\n", label, r.refusal.c_str());
                std::exit(1);
            }
            kept += r.text.size() + r.bytes.size();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round >= 0) per_call.push_back(seconds / calls * 1e6);
    }
    return median(per_call);
}

// The options the page gives each call of a view: the file's name and the disk shown.
disk::run_options page_options(int disk_number)
{
    disk::run_options o;
    o.name = "image.d88";
    o.disk = std::to_string(disk_number);
    return o;
}

std::string last_part(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: runs ROUNDS CALLS IMAGE BLANK FILE [SET]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int calls = std::atoi(argv[2]);
    bytes image, blank, file, set;
    if (rounds < 1 || calls < 1 || !read_whole(argv[3], image) || !read_whole(argv[4], blank) ||
        !read_whole(argv[5], file) || (argc == 7 && !read_whole(argv[6], set))) {
        std::fprintf(stderr, "runs: bad counts, or a file that does not read\n");
        return 2;
    }
    const disk::run_options plain;
    const std::vector<disk::named_view> files{{last_part(argv[5]), file}};

    std::printf("dir %.3f\n", time_call("dir", rounds, calls, [&] { return disk::run_dir(image, {}, plain); }));
    std::printf("stow %.3f\n", time_call("stow", rounds, calls, [&] { return disk::run_stow(blank, files, plain); }));
    // What handing a result of a whole image back costs alone: a new copy of its bytes.
    std::printf("copy %.3f\n", time_call("copy", rounds, calls, [&] {
                    disk::run_result r;
                    r.bytes.assign(blank.begin(), blank.end());
                    return r;
                }));
    // The same into memory never used before, as a browser's new array buffers mostly are
    // (what it frees waits for a garbage collection): the machine's cost of fresh pages.
    std::printf("fresh %.3f\n", time_call("fresh", rounds, calls, [&] {
                    void* p = mmap(nullptr, blank.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    if (p == MAP_FAILED) std::exit(1);
                    std::memcpy(p, blank.data(), blank.size());
                    kept += static_cast<unsigned char*>(p)[blank.size() / 2];
                    munmap(p, blank.size());
                    return disk::run_result{};
                }));
    std::printf("view %.3f\n", time_call("view", rounds, calls, [&] {
                    return disk::run_view(image, page_options(1)).result;
                }));
    if (!set.empty()) {
        // One call a disk, through all of them, as a page switching from disk to disk asks.
        const disk::disk_view first = disk::run_view(set, page_options(1));
        const int disks = static_cast<int>(first.disks);
        int next = 0;
        std::printf("view-set %.3f\n", time_call("view-set", rounds, calls, [&] {
                        next = next % disks + 1;
                        return disk::run_view(set, page_options(next)).result;
                    }));
    }
    return kept == 0 ? 1 : 0;
}
