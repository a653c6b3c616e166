#include "stow.h"

#include <algorithm>
#include <string_view>

namespace stow {

bool name_char(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b < 0x7F && std::string_view("<>,;:=?*[]|./\\").find(c) == std::string_view::npos;
}

namespace {

// A byte of the argument as it goes into a name field: upper case, and '_' for a byte that
// name_char refuses.
unsigned char name_byte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 'a' + 'A');
    return name_char(c) ? b : '_';
}

}  // namespace

disk::cpm_name name_of(std::string_view path)
{
    disk::cpm_name name;
    name.fill(' ');
    const std::size_t cut = path.find_last_of("\\/");
    const std::size_t base = cut == std::string_view::npos ? 0 : cut + 1;

    for (std::size_t i = base; i < path.size() && path[i] != '.' && i - base < disk::name_bytes; ++i)
        name[i - base] = name_byte(path[i]);
    // A name of spaces is no name: a base name that starts with a dot, or none at all.
    if (name[0] == ' ') name[0] = '_';

    // A dot that starts the whole argument never starts an extension.
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && dot >= base && dot > 0)
        for (std::size_t i = dot + 1; i < path.size() && i - dot - 1 < disk::ext_bytes; ++i)
            name[disk::name_bytes + i - dot - 1] = name_byte(path[i]);
    return name;
}

std::optional<disk::cpm_name> exact_name(std::string_view text)
{
    const std::size_t dot = text.find('.');
    const std::string_view name = text.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    const auto all_kept = [](std::string_view part) { return std::all_of(part.begin(), part.end(), name_char); };
    if (name.empty() || name.size() > disk::name_bytes || ext.size() > disk::ext_bytes || !all_kept(name) || !all_kept(ext))
        return std::nullopt;
    disk::cpm_name n;
    n.fill(' ');
    std::transform(name.begin(), name.end(), n.begin(), name_byte);
    std::transform(ext.begin(), ext.end(), n.begin() + disk::name_bytes, name_byte);
    return n;
}

}  // namespace stow
