#include "input.h"

#include "diskdefs.h"
#include "report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace host {

namespace {

// Has large buffers come from the heap rather than from mappings of their own: mapping,
// faulting in and unmapping a fresh region for an image costs a short run a fifth of its time.
// Set before any other static object is made, as the programs' images are.
struct heap_preferred {
    heap_preferred()
    {
#ifdef __GLIBC__
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    }
};
__attribute__((init_priority(101))) const heap_preferred prefer_heap;

// Reads from `fd` until `capacity` bytes are in `buffer` or the file ends. False on a read error.
bool read_up_to(int fd, unsigned char* buffer, std::size_t capacity, std::size_t& size)
{
    size = 0;
    while (size < capacity) {
        const ssize_t n = ::read(fd, buffer + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

read_result read_file(const char* path, unsigned char* buffer, std::size_t capacity)
{
    // Plain system calls: a whole small file in three or four of them, which counts when a run
    // stores a hundred files.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return {read_status::cannot_open, 0};
    std::size_t size = 0;
    const bool ok = read_up_to(fd, buffer, capacity, size);
    ::close(fd);
    return {ok ? read_status::ok : read_status::cannot_read, size};
}

read_result read_file(const char* path, byte_buffer& into, std::size_t capacity)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        into.clear();
        return {read_status::cannot_open, 0};
    }
    // A regular file's length and one byte more, which the end of the file leaves unread; what
    // is not a regular file, or grew, a piece at a time more.
    constexpr std::size_t piece = 1 << 16;
    struct stat st;
    const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t room = sized ? static_cast<std::size_t>(st.st_size) + 1 : piece;
    into.resize(std::min(room, capacity));
    std::size_t size = 0;
    bool ok = true;
    for (;;) {
        std::size_t n = 0;
        ok = read_up_to(fd, into.data() + size, into.size() - size, n);
        size += n;
        if (!ok || size < into.size() || into.size() == capacity) break;
        room = into.size() + std::max(piece, into.size() / 2);
        into.resize(std::min(room, capacity));
    }
    ::close(fd);
    into.resize(size);
    return {ok ? read_status::ok : read_status::cannot_read, size};
}

bool read_disk(int fd, image& im)
{
    // The header first, for the size field: the buffer then takes the whole disk at once,
    // neither grown (a copy) nor zeroed.
    unsigned char head[disk_lead_bytes];
    std::size_t size = 0;
    bool ok = read_up_to(fd, head, sizeof head, size);
    const std::size_t want = disk_read_length(head, size);
    if (im.bytes.capacity() < want) {
        byte_buffer fresh;
        fresh.reserve(want);
        im.bytes.swap(fresh);
    }
    im.bytes.resize(want);
    std::copy(head, head + size, im.bytes.begin());
    if (ok && size == sizeof head) {
        std::size_t more = 0;
        ok = read_up_to(fd, im.bytes.data() + size, want - size, more);
        size += more;
    }
    im.size = size;
    return ok;
}

image_source::~image_source() { close(); }

void image_source::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    is_output_ = false;
    disk_start_ = 0;
}

std::vector<disk_extent> disks_of(int fd)
{
    struct stat st;
    const std::size_t file = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const byte_reader read = [fd](std::size_t at, unsigned char* to, std::size_t n) {
        std::size_t size = 0;
        while (size < n) {
            const ssize_t got = pread(fd, to + size, n - size, static_cast<off_t>(at + size));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            size += static_cast<std::size_t>(got);
        }
        return size;
    };
    return disk::disks_of(file, read, detection_candidates());
}

read_status image_source::open(const char* path, const std::string* output)
{
    if (output) return open(path, *output, nullptr, 0).status;
    close();
    // Plain: read only, nothing to wait for.
    fd_ = ::open(path, O_RDONLY);
    return fd_ < 0 ? read_status::cannot_open : read_status::ok;
}

bool image_source::read_at(std::size_t start, image& im)
{
    disk_start_ = start;
    if (start > 0 && lseek(fd_, static_cast<off_t>(start), SEEK_SET) < 0) return false;
    return read_disk(fd_, im);
}

bool image_source::last_length(const image& im, std::size_t& length)
{
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return true;
    // What follows goes into a scrap buffer, a piece at a time, only to be counted.
    std::size_t size = im.size;
    bool ok = true;
    unsigned char scrap[1 << 16];
    for (bool more = size == im.bytes.size(); more && size < read_limit;) {
        const std::size_t room = std::min(sizeof scrap, read_limit - size);
        std::size_t n = 0;
        ok = read_up_to(fd_, scrap, room, n);
        size += n;
        more = ok && n == room;
    }
    length = size;
    return ok;
}

read_result image_source::open(const char* path, const std::string& output, unsigned char* buffer,
                               std::size_t capacity)
{
    close();
    for (;;) {
        fd_ = ::open(path, O_RDONLY);
        if (fd_ < 0) return {read_status::cannot_open, 0};
        struct stat in, now;
        if (fstat(fd_, &in) != 0) {
            close();
            return {read_status::cannot_read, 0};
        }
        is_output_ = stat(output.c_str(), &now) == 0 && same_file(in, now);
        // A file system without locks still lets the run go on, unserialised.
        if (is_output_)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        // The paths must still name the file opened: a run that held the lock may have replaced
        // it meanwhile, and then it is what that run wrote that is to be read and locked.
        const bool still = stat(path, &now) == 0 && same_file(in, now) &&
                           (!is_output_ || (stat(output.c_str(), &now) == 0 && same_file(in, now)));
        if (still) break;
        close();
    }
    std::size_t size = 0;
    const bool ok = read_up_to(fd_, buffer, capacity, size);
    return {ok ? read_status::ok : read_status::cannot_read, size};
}

bool image_source::copy_before(std::FILE* out)
{
    if (fd_ < 0) return false;
    unsigned char piece[1 << 16];
    for (std::size_t done = 0; done < disk_start_ && !std::ferror(out);) {
        const ssize_t n = pread(fd_, piece, std::min(sizeof piece, disk_start_ - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        std::fwrite(piece, 1, static_cast<std::size_t>(n), out);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool image_source::copy_rest(std::FILE* out)
{
    if (fd_ < 0) return false;
    unsigned char piece[1 << 16];
    while (!std::ferror(out)) {
        const ssize_t n = ::read(fd_, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        std::fwrite(piece, 1, static_cast<std::size_t>(n), out);
    }
    return true;
}

}  // namespace host
