#include "files.h"

#include "detect.h"
#include "reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>

namespace disk {

namespace {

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

// The temporary files not yet committed or removed, for the signal handler to remove. A fixed
// table of pointers to each output_file's own name: the handler may neither allocate nor lock.
constexpr int temp_slots = 1024;
std::atomic<const char*> temps[temp_slots];
static_assert(std::atomic<const char*>::is_always_lock_free);

// Every signal whose default action ends the process, but SIGKILL, which cannot be caught, and
// SIGXFSZ, which is ignored. Faults are among them: a temporary file is removed on the way out
// of a crash too.
const sigset_t& ending_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
                              SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS})
            sigaddset(&s, sig);
#ifdef SIGSTKFLT
        sigaddset(&s, SIGSTKFLT);
#endif
#ifdef SIGPWR
        sigaddset(&s, SIGPWR);
#endif
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

void on_signal(int sig)
{
    for (const auto& t : temps)
        if (const char* name = t.load(std::memory_order_relaxed)) unlink(name);
    // Then end as the signal would have: it is blocked while this runs and its default action
    // takes the process as soon as this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Past a file-size limit a write then fails (EFBIG) instead of killing the process.
void ignore_file_size_limit() { signal(SIGXFSZ, SIG_IGN); }

// Installed with the first output. A signal that the program was started ignoring (under nohup,
// or a background job's SIGINT) stays ignored.
void guard_signals()
{
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = ending_signals();
    // One call a signal: the handler goes in, and where the signal was ignored, that goes back.
    // The signals are held meanwhile, so that none arrives at a handler it should not have had.
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &ending_signals(), &old_mask);
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&ending_signals(), s) != 1) continue;
        struct sigaction old = {};
        if (sigaction(s, &action, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(s, &old, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ignore_file_size_limit();
}

// Holds back the ending signals while in scope, so that a temporary file is never created
// without being listed for the handler, and a group of files is moved into place whole.
class signals_held {
public:
    signals_held() { sigprocmask(SIG_BLOCK, &ending_signals(), &old_); }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

int list_temp(const char* name)
{
    for (int i = 0; i < temp_slots; ++i) {
        const char* none = nullptr;
        if (temps[i].compare_exchange_strong(none, name)) return i;
    }
    return -1;
}

// The temporary name beside `target`: a dot, its name, cut so that the whole stays within
// NAME_MAX, and ".XXXXXX", which make_temp fills in. The dot hides it from listings and globs,
// which never take a half-written file for a result.
std::string temp_name(const std::string& target)
{
    const std::string suffix = ".XXXXXX";
    const std::size_t cut = target.rfind('/');
    const std::size_t base = cut == std::string::npos ? 0 : cut + 1;
    const std::size_t keep = std::min(target.size() - base, std::size_t{NAME_MAX} - 1 - suffix.size());
    return target.substr(0, base) + "." + target.substr(base, keep) + suffix;
}

// Moves `from` to `to` unless there is something at `to` (EEXIST then), with renameat2 and
// RENAME_NOREPLACE. Where the kernel or the file system lacks that (ENOSYS, EINVAL), a second
// link under the new name, which refuses an existing name too, and then the old name removed;
// where it has no links either, a rename right after the check that nothing is there.
int rename_new(const char* from, const char* to)
{
#if defined(RENAME_NOREPLACE)
    const int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    const int r = static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u));  // RENAME_NOREPLACE
#else
    errno = ENOSYS;
    const int r = -1;
#endif
    if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from, to);
}

// Follows the symbolic links at `path` to the path they end at, which need not exist yet; a
// relative link is taken from the folder holding it. False for a loop (or a chain as long as
// the system allows).
bool follow_links(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return false;
        const std::size_t cut = path.rfind('/');
        const std::string folder = link[0] == '/' || cut == std::string::npos ? "" : path.substr(0, cut + 1);
        path = folder + std::string(link, static_cast<std::size_t>(n));
    }
    return false;
}

// Creates a file under `temp`, a name ending in "XXXXXX" that this fills with letters and digits
// no other file there has; as open(2) does, the kernel takes the umask from `mode`. Unlike
// mkstemp, a new file so gets the permissions it is meant to have in one step. The letters need
// not be secret: O_EXCL never opens a file that is already there, nor follows a link.
int make_temp(std::string& temp, mode_t mode)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::uint64_t state = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&seed);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return seed ^ static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 20;
    }();
    const std::size_t from = temp.size() - 6;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        std::uint64_t bits = state >> 16;
        for (std::size_t i = from; i < temp.size(); ++i, bits /= 62) temp[i] = letters[bits % 62];
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

enum class contents { image, other, unreadable };

// Whether the regular file at `path` holds an image by the checks an input image gets, under
// `fmt` or any format.
contents holds_image(const std::string& path, const format* fmt)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return contents::unreadable;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return contents::unreadable;
    }
    if (st.st_size < track_table_offset) {
        ::close(fd);
        return contents::other;
    }
    // Looked at where it lies in the page cache, neither copied nor held: only the header and the
    // sector headers are read.
    const std::size_t size = std::min(static_cast<std::size_t>(st.st_size), read_limit);
    void* const at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return contents::unreadable;
    // An image of the format named, or of any format it is found to be.
    const unsigned char* bytes = static_cast<const unsigned char*>(at);
    const bool sound = is_image(bytes, size, fmt) || (fmt && is_image(bytes, size, nullptr));
    munmap(at, size);
    return sound ? contents::image : contents::other;
}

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

bool read_disk(int fd, image& im)
{
    // The header first, for the size field: the buffer then takes the whole disk at once,
    // neither grown (a copy) nor zeroed.
    unsigned char head[header_size + 4];
    std::size_t size = 0;
    bool ok = read_up_to(fd, head, sizeof head, size);
    const std::size_t field = size == sizeof head ? get4(head + header_size) : 0;
    const std::size_t want = std::max(static_cast<std::size_t>(image_bytes), std::min(field, read_limit));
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

image_file::~image_file()
{
    if (fd_ >= 0) ::close(fd_);
}

read_status image_file::open(const char* path)
{
    fd_ = ::open(path, O_RDONLY);
    if (fd_ < 0) return read_status::cannot_open;
    struct stat st;
    sized_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    disks_ = disks_of(fd_);
    // As a checker reads a file of unknown size: up to read_limit bytes.
    disks_.back().length = std::min(disks_.back().length, read_limit);
    return read_status::ok;
}

bool image_file::read(std::size_t k, image& im)
{
    if (k >= disks_.size()) return false;
    if (disks_[k].start > 0 && lseek(fd_, static_cast<off_t>(disks_[k].start), SEEK_SET) < 0) return false;
    bool ok = read_disk(fd_, im);
    if (sized_ || !ok || k + 1 < disks_.size()) return ok;
    // What follows goes into a scrap buffer, a piece at a time, only to be counted.
    std::size_t size = im.size;
    unsigned char scrap[1 << 16];
    for (bool more = size == im.bytes.size(); more && size < read_limit;) {
        const std::size_t room = std::min(sizeof scrap, read_limit - size);
        std::size_t n = 0;
        ok = read_up_to(fd_, scrap, room, n);
        size += n;
        more = ok && n == room;
    }
    disks_[k].length = size;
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

namespace {

// The bytes the disk at `start` of the file at `fd` takes at least besides its size field
// `field`: the length of a format with a length of its own (d88:length; the default disk's
// 348,848 bytes) under which it opens; 0 for none. `scratch` holds what is read.
std::size_t own_length(int fd, std::size_t start, std::size_t file, std::size_t field, byte_buffer& scratch)
{
    std::size_t longest = 0;
    for (const format* c : detection_candidates())
        if (static_cast<std::size_t>(c->fixed_length) > field) longest = std::max(longest, static_cast<std::size_t>(c->fixed_length));
    longest = std::min({longest, file - start, read_limit});
    if (longest == 0) return 0;
    scratch.resize(longest);
    std::size_t size = 0;
    while (size < longest) {
        const ssize_t n = pread(fd, scratch.data() + size, longest - size, static_cast<off_t>(start + size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    std::size_t own = 0;
    for (const format* c : detection_candidates()) {
        const std::size_t length = static_cast<std::size_t>(c->fixed_length);
        if (length > std::max(field, own) && open_under(scratch.data(), size, *c, nullptr)) own = length;
    }
    return own;
}

}  // namespace

std::vector<disk_extent> disks_of(int fd)
{
    struct stat st;
    const std::size_t file = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::vector<disk_extent> disks{{0, file}};
    byte_buffer scratch;
    // A file of more disks than this is not one people have: the rest counts as the last disk's.
    constexpr std::size_t most = 4096;
    for (std::size_t start = 0; disks.size() < most;) {
        unsigned char field[4];
        if (pread(fd, field, sizeof field, static_cast<off_t>(start + header_size)) != 4) break;
        const std::size_t length = get4(field);
        if (length < static_cast<std::size_t>(header_bytes) || start + length >= file) break;
        // No two disks lie over each other: one that opens under a format of a length of its
        // own takes at least that length, whatever its size field says.
        const std::size_t next = start + std::max(length, own_length(fd, start, file, length, scratch));
        unsigned char after[4];
        if (next >= file ||
            pread(fd, after, sizeof after, static_cast<off_t>(next + header_size)) != 4 ||
            get4(after) < static_cast<std::uint32_t>(header_bytes) || get4(after) > file - next)
            break;
        disks.back().length = next - start;
        disks.push_back({next, file - next});
        start = next;
    }
    return disks;
}

namespace {

// Reads disk `disk` (1 first) of the file at `fd` into `im`, leaving `fd` just past what was
// read; `start` receives where the disk starts.
read_result read_disk_of(int fd, int disk, image& im, std::size_t& start)
{
    start = 0;
    if (disk > 1) {
        const std::vector<disk_extent> disks = disks_of(fd);
        if (static_cast<std::size_t>(disk) > disks.size()) return {read_status::no_disk, 0};
        start = disks[disk - 1].start;
        if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return {read_status::cannot_read, 0};
    }
    if (!read_disk(fd, im)) return {read_status::cannot_read, im.size};
    return {read_status::ok, im.size};
}

}  // namespace

std::string no_disk_message(int disk, const char* path)
{
    return "no disk " + std::to_string(disk) + " in " + path;
}

read_result image_source::open(const char* path, const std::string& output, image& im, int disk)
{
    const read_result r = open(path, output, nullptr, 0);
    if (r.status != read_status::ok) return r;
    return read_disk_of(fd_, disk, im, disk_start_);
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

const char* read_problem(read_status status)
{
    switch (status) {
    case read_status::ok: break;
    case read_status::cannot_open: return "cannot open";
    case read_status::cannot_read: return "cannot read";
    case read_status::no_disk: return "no disk";
    }
    return nullptr;
}

const char* load_problem(load_status status)
{
    switch (status) {
    case load_status::ok: break;
    case load_status::cannot_open: return read_problem(read_status::cannot_open);
    case load_status::cannot_read: return read_problem(read_status::cannot_read);
    case load_status::bad_image: return "bad image";
    case load_status::unknown_format: return "unknown format";
    case load_status::no_disk: return "no disk";
    }
    return nullptr;
}

std::string load_message(load_status status, const char* path, int disk)
{
    if (status == load_status::no_disk) return no_disk_message(disk, path);
    return std::string(load_problem(status)) + " " + path;
}

namespace {

load_status opened(const read_result& r, image& im, const format* f, open_for use)
{
    if (r.status == read_status::cannot_open) return load_status::cannot_open;
    if (r.status == read_status::cannot_read) return load_status::cannot_read;
    if (r.status == read_status::no_disk) return load_status::no_disk;
    switch (open_disk(im, r.size, f, use)) {
    case open_result::ok: return load_status::ok;
    case open_result::bad_image: return load_status::bad_image;
    case open_result::unknown_format: return load_status::unknown_format;
    }
    return load_status::bad_image;
}

}  // namespace

load_status load_image(const char* path, image& im, const format* f, int disk)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return load_status::cannot_open;
    std::size_t start = 0;
    const read_result r = read_disk_of(fd, disk, im, start);
    ::close(fd);
    return opened(r, im, f, open_for::reading);
}

load_status load_image(image_source& source, const char* path, const std::string& output, image& im, const format* f,
                       int disk)
{
    // An image source is the input of a program that writes.
    return opened(source.open(path, output, im, disk), im, f, open_for::writing);
}

write_status write_image(const std::string& path, const unsigned char* data, std::size_t size, image_source& input,
                         const format* fmt)
{
    output_file out;
    switch (out.open_image(path, existing_output::image, &input, fmt)) {
    case open_status::ok: break;
    case open_status::cannot_open: return write_status::cannot_open;
    case open_status::not_an_image: return write_status::not_an_image;
    }
    if (!input.copy_before(out.stream())) return write_status::cannot_read_input;
    std::fwrite(data, 1, size, out.stream());
    if (!input.copy_rest(out.stream())) return write_status::cannot_read_input;
    return out.commit() ? write_status::ok : write_status::cannot_write;
}

output_file::~output_file() { discard(); }

void output_file::discard()
{
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    // Listed until it is gone: a signal in between removes nothing that is there.
    if (slot_ >= 0) temps[slot_].store(nullptr);
    slot_ = -1;
    temp_.clear();
}

bool output_file::open(const std::string& path, bool buffered)
{
    discard();
    struct stat st;
    const bool there = lstat(path.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) return false;
    return create(path, there ? &st : nullptr, buffered);
}

open_status output_file::open_image(const std::string& path, existing_output rule, const image_source* input,
                                    const format* fmt, long raw_length)
{
    discard();
    std::string target = path;
    if (!follow_links(target)) return open_status::cannot_open;
    struct stat st;
    const bool there = stat(target.c_str(), &st) == 0;
    if (there) {
        // A device, a FIFO or a folder is never replaced by an image, nor is a file that is not
        // one: most likely a host file named where the output belongs.
        if (rule == existing_output::image) {
            if (!S_ISREG(st.st_mode)) return open_status::not_an_image;
            if (!(input && input->is_output())) {
                const contents c = holds_image(target, fmt);
                if (c == contents::unreadable) return open_status::cannot_open;
                if (c == contents::other) return open_status::not_an_image;
            }
        } else if (rule == existing_output::raw) {
            if (!S_ISREG(st.st_mode) || st.st_size != raw_length) return open_status::not_an_image;
        } else if (S_ISDIR(st.st_mode)) {
            return open_status::cannot_open;
        }
        // What could not be written over in place is not replaced by a rename either.
        if (access(target.c_str(), W_OK) != 0) return open_status::cannot_open;
    } else if (errno != ENOENT) {
        return open_status::cannot_open;
    }
    return create(target, there ? &st : nullptr) ? open_status::ok : open_status::cannot_open;
}

bool output_file::create(const std::string& target, const struct stat* existing, bool buffered)
{
    const bool replacing = existing && S_ISREG(existing->st_mode);
    guard_signals();
    int fd;
    {
        const signals_held held;
        temp_ = temp_name(target);
        // A file that replaces another starts private, until it has the other's owner and mode;
        // a new one gets what fopen(path, "wb") would give it.
        fd = make_temp(temp_, replacing ? 0600 : 0666);
        if (fd < 0) {
            temp_.clear();
            return false;
        }
        slot_ = list_temp(temp_.c_str());
    }
    bool ok = slot_ >= 0;
    if (ok && replacing) {
        // Owner and group first, as changing them may clear set-id bits. A user who may not give
        // the file its owner may still be able to give it its group.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
            // The file stays the user's own, as a file written anew would be.
        }
        ok = fchmod(fd, existing->st_mode & 07777) == 0;
    }
    stream_ = ok ? fdopen(fd, "wb") : nullptr;
    if (!stream_) {
        ::close(fd);
        discard();
        return false;
    }
    // Fewer, larger writes: the whole image is a few hundred KiB.
    if (buffered) {
        if (!buffer_) buffer_ = std::make_unique<std::array<char, 1 << 16>>();
        std::setvbuf(stream_, buffer_->data(), _IOFBF, buffer_->size());
    } else {
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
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

bool output_file::commit() { return place(true) == commit_status::ok; }

commit_status output_file::place(bool replace)
{
    if (stream_ && !finish()) return commit_status::cannot_write;
    if (temp_.empty()) return commit_status::cannot_write;
    struct stat st;
    if (lstat(temp_.c_str(), &st) == 0) placed_ = {st.st_dev, st.st_ino};
    if ((replace ? std::rename(temp_.c_str(), path_.c_str()) : rename_new(temp_.c_str(), path_.c_str())) != 0) {
        const bool exists = errno == EEXIST;
        discard();
        return exists ? commit_status::exists : commit_status::cannot_write;
    }
    // Unlisted only now: a signal in between removes a name that no longer exists.
    if (slot_ >= 0) temps[slot_].store(nullptr);
    slot_ = -1;
    temp_.clear();
    return commit_status::ok;
}

void output_file::withdraw()
{
    // Only what this moved there: the path may name another file by now.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == placed_.dev && st.st_ino == placed_.ino) unlink(path_.c_str());
}

commit_result commit_all(const std::vector<std::unique_ptr<output_file>>& outputs, bool replace)
{
    const signals_held held;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const commit_status status = outputs[i]->place(replace);
        if (status == commit_status::ok) continue;
        if (!replace)
            for (std::size_t j = 0; j < i; ++j) outputs[j]->withdraw();
        return {status, i};
    }
    return {commit_status::ok, outputs.size()};
}

void use_standard_output() { ignore_file_size_limit(); }

bool standard_output_written()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fputs("cannot write standard output\n", stderr);
    return false;
}

}  // namespace disk
