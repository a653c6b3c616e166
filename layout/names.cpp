#include "stow.h"

#include <string_view>

namespace stow {

namespace {

// A byte of the argument as it goes into a name field: upper case, and '_' for a byte CP/M
// cannot hold in a name (a space or control byte, a byte of 0x7F or above, which would also set
// an attribute bit, or a mark the command processor reads as a separator or a wildcard).
unsigned char name_byte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 'a' + 'A');
    if (b < 0x21 || b >= 0x7F || std::string_view("<>,;:=?*[]|").find(c) != std::string_view::npos) return '_';
    return b;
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

}  // namespace stow
