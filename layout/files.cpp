#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace disk {

read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return {read_status::cannot_open, 0};
    const std::size_t size = std::fread(buffer, 1, capacity, in);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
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

    std::string temp = path + ".XXXXXX";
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
    path_ = path;
    return true;
}

bool output_file::commit()
{
    if (!stream_) return false;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_) && fsync(fileno(stream_)) == 0;
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    ok = ok && std::rename(temp_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

}  // namespace disk
