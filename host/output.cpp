#include "output.h"

#include "detect.h"
#include "reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>

namespace host {

namespace {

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
// without being listed for the handler, and a group of files is moved into place whole; or,
// once kept, until the process exits, so that a run whose output is in place ends as the
// success it is: a signal held then is never delivered.
class signals_held {
public:
    signals_held() { sigprocmask(SIG_BLOCK, &ending_signals(), &old_); }
    ~signals_held()
    {
        if (!kept_) sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    void keep() { kept_ = true; }

private:
    sigset_t old_;
    bool kept_ = false;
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

output_file::~output_file() { discard(); }

void output_file::discard()
{
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    write_failed_ = false;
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

open_status output_file::open_image(const std::string& path, existing_output rule, bool input_is_output,
                                    const format* fmt, std::int64_t raw_length)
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
            if (!input_is_output) {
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
    // Unbuffered: an image goes out in one piece.
    return create(target, there ? &st : nullptr, false) ? open_status::ok : open_status::cannot_open;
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

bool output_file::write(const std::vector<std::span<const unsigned char>>& pieces)
{
    if (!stream_ || write_failed_) return false;
    const int fd = fileno(stream_);
    std::vector<iovec> v;
    v.reserve(pieces.size());
    for (const std::span<const unsigned char> p : pieces)
        if (!p.empty()) v.push_back({const_cast<unsigned char*>(p.data()), p.size()});
    // In batches of at most IOV_MAX, each written on from where a short write left it.
    for (std::size_t next = 0; next < v.size();) {
        const int count = static_cast<int>(std::min<std::size_t>(v.size() - next, IOV_MAX));
        const ssize_t n = writev(fd, v.data() + next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_failed_ = true;
            return false;
        }
        for (std::size_t done = static_cast<std::size_t>(n); done > 0;) {
            iovec& piece = v[next];
            const std::size_t taken = std::min(done, piece.iov_len);
            piece.iov_base = static_cast<unsigned char*>(piece.iov_base) + taken;
            piece.iov_len -= taken;
            done -= taken;
            if (piece.iov_len == 0) ++next;
        }
    }
    return true;
}

bool output_file::finish(bool sync)
{
    if (!stream_) return false;
    bool ok = !write_failed_ && std::fflush(stream_) == 0 && !std::ferror(stream_) && (!sync || fsync(fileno(stream_)) == 0);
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
    // A signal up to the rename ends the run with nothing in place; one from the rename on is
    // held until the run exits: the output is whole and in place, and the run has succeeded.
    signals_held held;
    if ((replace ? std::rename(temp_.c_str(), path_.c_str()) : rename_new(temp_.c_str(), path_.c_str())) != 0) {
        const bool exists = errno == EEXIST;
        discard();
        return exists ? commit_status::exists : commit_status::cannot_write;
    }
    held.keep();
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
    // Until the run exits once any file stays in place: all of them, or with `replace` those
    // before a failure.
    signals_held held;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const commit_status status = outputs[i]->place(replace);
        if (status == commit_status::ok) continue;
        if (!replace)
            for (std::size_t j = 0; j < i; ++j) outputs[j]->withdraw();
        else if (i > 0)
            held.keep();
        return {status, i};
    }
    held.keep();
    return {commit_status::ok, outputs.size()};
}

}  // namespace host
