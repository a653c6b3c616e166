// The command line every program reads: --help and --version as the only argument, and options
// before the other arguments, as getopt reads them: single letters, joined ("-to"), a value
// joined or apart ("-fx1", "-f x1"), "--" ending them, and a lone "-" an argument.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "diskdefs.h"
#include "stdout.h"
#include "format.h"
#include "report.h"
#include "runs.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

inline constexpr std::string_view version = CPMDISK_VERSION;

// What to print on standard output for `--help` (the usage line and what the program does) or
// `--version` (its name and version) when that is the only argument; nothing otherwise.
inline std::optional<std::string> info_option(int argc, char** argv, std::string_view program,
                                              std::string_view usage, std::string_view summary)
{
    if (argc != 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help") return std::string(usage) + "\n" + std::string(summary) + "\n";
    if (option == "--version") return std::string(program) + " " + std::string(version) + "\n";
    return std::nullopt;
}

// Prints the text info_option gave on standard output and gives the exit status: 0, or 1 when
// standard output could not take it ("cannot write standard output" on standard error).
inline int print_info(const std::string& text)
{
    use_standard_output();
    std::fputs(text.c_str(), stdout);
    return standard_output_written() ? 0 : 1;
}

// The options of a command line, by letter, and where the other arguments start.
struct options {
    std::array<bool, 128> set{};
    std::array<const char*, 128> value{};
    int first = 1;  // argv index of the first argument that is not an option

    bool has(char letter) const { return set[static_cast<unsigned char>(letter)]; }
    const char* operator[](char letter) const { return value[static_cast<unsigned char>(letter)]; }
};

// Reads the options: `switches` are the letters that stand alone, `valued` those that take a
// value. False for a letter that is neither, or a value missing.
inline bool parse_options(int argc, char** argv, std::string_view switches, std::string_view valued, options& out)
{
    int arg = 1;
    for (; arg < argc; ++arg) {
        const std::string_view word = argv[arg];
        if (word == "--") {
            ++arg;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            const auto slot = static_cast<unsigned char>(letter);
            if (slot >= 128) return false;
            if (switches.find(letter) != std::string_view::npos) {
                out.set[slot] = true;
                continue;
            }
            if (valued.find(letter) == std::string_view::npos) return false;
            out.set[slot] = true;
            if (i + 1 < word.size()) {
                out.value[slot] = argv[arg] + i + 1;
            } else if (arg + 1 < argc) {
                out.value[slot] = argv[++arg];
            } else {
                return false;
            }
            break;
        }
    }
    out.first = arg;
    return true;
}

// Prints `line` and its end on `to` (standard error, unless the program prints its refusals
// elsewhere) and gives `status`, for a main to return when it refuses its command line or input.
inline int refuse(const std::string& line, int status = 1, std::FILE* to = stderr)
{
    std::fprintf(to, "%s\n", line.c_str());
    return status;
}

// The -f and -d of a command line as a run takes them.
inline run_options run_options_of(const options& o)
{
    run_options r;
    if (o['f']) r.format = o['f'];
    if (o['d']) r.disk = o['d'];
    return r;
}

// Prints what a run gave as a program prints it: its text on standard output and its refusal,
// when it failed, on `to` (the lines on its way it said as they came); gives its exit status, or
// `failed` when its text could not be written ("cannot write standard output").
inline int print_run(const run_result& r, std::FILE* to = stderr, int failed = 1)
{
    if (!r.text.empty()) {
        use_standard_output();
        std::fputs(r.text.c_str(), stdout);
    }
    if (!r.refusal.empty()) return refuse(r.refusal, r.status, to);
    // A report that did not reach its reader says nothing: that is no run.
    if (!r.text.empty() && !standard_output_written()) return failed;
    return r.status;
}

}  // namespace host
