#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace disk {

read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity)
{
    // Plain system calls: a whole small file in three or four of them, which counts when a run
    // stores a hundred files.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return {read_status::cannot_open, 0};
    std::size_t size = 0;
    bool failed = false;
    while (size < capacity) {
        const ssize_t n = ::read(fd, buffer + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {failed ? read_status::cannot_read : read_status::ok, size};
}

output_file::~output_file() { discard(); }

void output_file::discard()
{
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool output_file::open(const std::string& path)
{
    discard();
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    // Through a symbolic link, replace the file it points to, as writing to the path would,
    // rather than the link itself.
    std::string target = path;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    temp_ = temp;
    // mkstemp makes the file private; give it what fopen(path, "wb") would have.
    const mode_t mask = umask(0);
    umask(mask);
    stream_ = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream_) {
        close(fd);
        discard();
        return false;
    }
    // Fewer, larger writes: the whole image is a few hundred KiB.
    std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
    path_ = target;
    return true;
}

bool output_file::finish(bool sync)
{
    if (!stream_) return false;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && (!sync || fsync(fileno(stream_)) == 0);
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok) discard();
    return ok;
}

bool output_file::commit()
{
    if (stream_ && !finish()) return false;
    if (temp_.empty()) return false;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

}  // namespace disk
