#include "diskdefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace host {

namespace {

// The text of a file, or nothing when it cannot be read (or is far larger than a diskdefs file)
// or is not a regular file: a FIFO, a device or a folder named diskdefs is passed over, as if
// there were none. Opened without waiting, so that a FIFO no one writes holds up nothing.
// Plain system calls: a stream library would cost every program its start-up for one small file.
std::optional<std::string> read_text(const char* path)
{
    constexpr std::size_t limit = 16 << 20;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || all.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            if (n == 0) return all;
            return std::nullopt;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// The text of ./diskdefs as -f last read it, for detection to parse without reading the file
// again; unset until -f has looked.
std::optional<std::optional<std::string>>& text_read_for_names()
{
    static std::optional<std::optional<std::string>> text;
    return text;
}

}  // namespace

const std::vector<format>& local_formats()
{
    static const std::vector<format> local = [] {
        const std::optional<std::string> text = text_read_for_names() ? *text_read_for_names() : read_text("diskdefs");
        return text ? shaped_formats(*text) : std::vector<format>{};
    }();
    return local;
}

const candidates& detection_candidates()
{
    static const candidates all = disk::detection_candidates(local_formats());
    return all;
}

format_result find_format(std::string_view name)
{
    const std::optional<std::string>& local = text_read_for_names().emplace(read_text("diskdefs"));
    format_result r = disk::find_format(name, local ? &*local : nullptr, nullptr);
    if (r.status != format_status::unknown) return r;
    const std::optional<std::string> system = read_text("/etc/cpmtools/diskdefs");
    return system ? disk::find_format(name, nullptr, &*system) : r;
}

}  // namespace host
