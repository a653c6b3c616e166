/*
 * Turns a host path into a fixed-width CP/M name, in upper case and padded with spaces.
 */
#include "stow.h"

namespace stow {

namespace {

unsigned char upper(char c)
{
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

disk::cpm_name name_of(std::string_view path)
{
    disk::cpm_name name;
    name.fill(' ');
    const std::size_t cut = path.find_last_of("\\/");
    const std::size_t base = cut == std::string_view::npos ? 0 : cut + 1;

    for (std::size_t i = base; i < path.size() && path[i] != '.' && i - base < disk::name_bytes; ++i)
        name[i - base] = upper(path[i]);

    // A dot that starts the whole argument never starts an extension.
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder name lies before base and is ignored. The name ends at the first dot but
    // the extension follows the last: a.b.txt becomes A with extension TXT.
    if (dot != std::string_view::npos && dot >= base && dot > 0)
        for (std::size_t i = dot + 1; i < path.size() && i - dot - 1 < disk::ext_bytes; ++i)
            name[disk::name_bytes + i - dot - 1] = upper(path[i]);
    return name;
}

}  // namespace stow
