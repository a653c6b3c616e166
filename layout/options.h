// The two options every program takes as its only argument: --help and --version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace disk {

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

}  // namespace disk
