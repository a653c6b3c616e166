// Writing stays safe whatever happens: outputs that are not images, odd output paths, kept
// permissions, signals in the middle of a run, concurrent runs on one image, names CP/M cannot
// use, and files that hold several disks.
#include <gtest/gtest.h>

#include <cstdlib>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directory.h"
#include "output.h"
#include "peers.h"
#include "reader.h"
#include "support.h"

using test::bytes;

namespace {

// LeakSanitizer cannot run under ptrace: in a sanitizer build, the programs that strace holds
// run without it (the test process's own children only).
void leaks_unchecked_under_strace()
{
    const char* now = std::getenv("ASAN_OPTIONS");
    const std::string options = now ? now : "";
    if (options.find("detect_leaks=0") == std::string::npos)
        setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
}

const std::string imgstow = test::imgstow();
const std::string bin = PROGRAM_DIR;

const bytes& fresh() { return test::fresh_image(); }

bool is_root() { return geteuid() == 0; }

// A command line run as an ordinary user: as root, as nobody, for whom access(W_OK) means what
// it means to a user.
std::string as_user(const std::string& command)
{
    return is_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + command : command;
}

struct file_state {
    unsigned type, mode, uid, gid;
    bool link;
};
file_state state_of(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return {static_cast<unsigned>(st.st_mode & S_IFMT), static_cast<unsigned>(st.st_mode & 07777), st.st_uid,
            st.st_gid, S_ISLNK(st.st_mode)};
}

// The files of an image by CP/M name ("NAME.EXT"), with their data.
std::vector<std::pair<std::string, bytes>> files_of(const bytes& image_bytes)
{
    auto im = std::make_unique<disk::image>();
    std::copy_n(image_bytes.begin(), disk::image_bytes, im->bytes.begin());
    EXPECT_TRUE(disk::open_image(*im, image_bytes.size()));
    std::vector<std::pair<std::string, bytes>> files;
    for (const disk::file& f : disk::read_directory(*im).files)
        files.emplace_back(disk::display_name(f.name), disk::file_data(*im, f));
    return files;
}

// Starts a program straight from the test, with the default action for every signal (a shell
// would have a background job ignore SIGINT), and no core file from a signal that makes one.
pid_t start(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(dir.c_str()) == 0) execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct ending {
    int status;      // as waitpid gives it
    long max_rss_kib;
};
ending wait_for(pid_t pid)
{
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    return {status, usage.ru_maxrss};
}

// Waits until `ready` holds, checking every 10 ms for at most 20 seconds.
bool wait_until(const std::function<bool()>& ready)
{
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        usleep(10000);
    }
    return false;
}

// The size of a temporary file .NAME.XXXXXX in `dir`, or -1 while there is none. The leading dot
// keeps it out of listings and globs.
long temp_size(const test::temp_dir& dir, const std::string& name)
{
    for (const std::string& f : test::list_dir(dir.path()))
        if (f.size() == name.size() + 8 && f.starts_with("." + name + ".")) {
            struct stat st;
            return stat((dir / f).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
        }
    return -1;
}

}  // namespace

// An existing output that is not an image, or not a regular file, is refused and left as it was:
// a host file named last by mistake, a device, a FIFO, a link to one.
TEST(Safety, OutputThatIsNotAnImageIsRefused)
{
    const struct {
        const char* what;
        std::string setup, args, output, kept;
    } rows[] = {
        {"output left off", "", "in.d88 hello.txt", "not an image hello.txt\n", "hello.txt"},
        {"two host files, no output", "", "in.d88 a.com hello.txt", "not an image hello.txt\n", "hello.txt"},
        {"an empty file", "touch empty.d88", "in.d88 a.com empty.d88", "not an image empty.d88\n", "empty.d88"},
        {"a short image", "head -c 348847 in.d88 > short.d88", "in.d88 short.d88", "not an image short.d88\n",
         "short.d88"},
        {"a link to a host file", "ln -s hello.txt link.d88", "in.d88 a.com link.d88", "not an image link.d88\n",
         "hello.txt"},
        {"a FIFO", "mkfifo fifo.d88", "in.d88 a.com fifo.d88", "not an image fifo.d88\n", ""},
        {"a link to a FIFO", "mkfifo fifo && ln -s fifo link.d88", "in.d88 link.d88", "not an image link.d88\n", ""},
        {"a device", is_root() ? "mknod null c 1 3" : "ln -s /dev/null null", "in.d88 a.com null",
         "not an image null\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::temp_dir dir;
        test::write_file(dir / "in.d88", fresh());
        test::write_file(dir / "a.com", test::pattern(100, 6));
        test::write_file(dir / "hello.txt", test::pattern(3000, 7));
        if (!row.setup.empty()) {
            ASSERT_EQ(test::run(dir.path(), row.setup).status, 0);
        }
        const auto before = test::list_dir(dir.path());
        const std::string output = dir / row.args.substr(row.args.rfind(' ') + 1);
        const unsigned type = state_of(output).type;
        const bytes kept = row.kept.empty() ? bytes() : test::read_file(dir / row.kept);

        const test::run_result r = test::run(dir.path(), imgstow + " " + row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, row.output);
        EXPECT_EQ(test::list_dir(dir.path()), before);
        EXPECT_EQ(state_of(output).type, type);
        EXPECT_TRUE(test::same(test::read_file(dir / "in.d88"), fresh()));
        if (!row.kept.empty()) {
            EXPECT_TRUE(test::same(test::read_file(dir / row.kept), kept));
        }
    }
}

// An image at the output is replaced.
TEST(Safety, OutputThatIsAnImageIsReplaced)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", fresh());
    test::write_file(dir / "a.com", test::pattern(100, 6));
    test::write_file(dir / "out.d88", test::forged_image({.program = 5000}));
    const test::run_result r = test::run(dir.path(), imgstow + " in.d88 a.com out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto files = files_of(test::read_file(dir / "out.d88"));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "A.COM");
    EXPECT_TRUE(test::same(files[1].second, test::padded_to_records(test::pattern(100, 4))));
}

// Links at the output are written through, also to a file that does not exist yet; a loop of
// links, a file the user may not write, and a name too long for a temporary name beside it.
TEST(Safety, OutputPaths)
{
    const std::string long_name = std::string(251, 'n') + ".d88";
    struct row_type {
        const char* what;
        std::string setup, output, message, written;  // written: where the image lands
        bool as_user;
    };
    std::vector<row_type> rows = {
        {"a dangling link", "mkdir images && ln -s images/new.d88 link.d88", "link.d88", "", "images/new.d88", false},
        {"a dangling relative link in a folder", "mkdir sub && ln -s new.d88 sub/link.d88", "sub/link.d88", "",
         "sub/new.d88", false},
        {"a link to a link to an image", "cp in.d88 real.d88 && ln -s real.d88 one && ln -s one two.d88", "two.d88",
         "", "real.d88", false},
        {"a loop of links", "ln -s b.d88 a.d88 && ln -s a.d88 b.d88", "a.d88", "cannot open a.d88\n", "", false},
        {"a name of 255 bytes", "", long_name, "", long_name, false},
        {"a read-only image", std::string("cp in.d88 ro.d88 && chmod 444 ro.d88") + (is_root() ? " && chown 65534 ro.d88" : ""),
         "ro.d88", "cannot open ro.d88\n", "", true},
    };
    // A file of another user, in a folder where anyone may create and rename files.
    if (is_root())
        rows.push_back({"another user's image", "cp in.d88 theirs.d88", "theirs.d88", "cannot open theirs.d88\n", "",
                        true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::temp_dir dir;
        test::write_file(dir / "in.d88", fresh());
        test::write_file(dir / "a.com", test::pattern(100, 6));
        test::run(dir.path(), "chmod 777 . a.com in.d88");
        if (!row.setup.empty()) {
            ASSERT_EQ(test::run(dir.path(), row.setup).status, 0);
        }
        const auto before = test::list_dir(dir.path());
        const std::string command = imgstow + " in.d88 a.com " + test::quote(row.output);

        const test::run_result r = test::run(dir.path(), row.as_user ? as_user(command) : command);
        EXPECT_EQ(r.output, row.message);
        if (!row.message.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(test::list_dir(dir.path()), before);
            if (test::exists(dir / row.output) && !state_of(dir / row.output).link) {
                EXPECT_TRUE(test::same(test::read_file(dir / row.output), fresh()));
            }
            continue;
        }
        EXPECT_EQ(r.status, 0);
        if (!test::exists(dir / row.written)) {
            ADD_FAILURE() << "no " << row.written;
            continue;
        }
        const auto files = files_of(test::read_file(dir / row.written));
        EXPECT_EQ(files.size(), 2u);
        if (row.output != row.written) {
            EXPECT_TRUE(state_of(dir / row.output).link);
        }
    }
}

// A replaced image keeps its permission bits and its owner and group; a new one gets 0666 less
// the umask. The same holds for a plain host file that replaces another.
TEST(Safety, ReplacingKeepsPermissions)
{
    const struct {
        const char* what;
        std::string setup, args;
        unsigned mode;
    } rows[] = {
        {"a private image in place", "chmod 600 in.d88", "in.d88 a.com in.d88", 0600},
        {"an image of mode 0640 replaced by a copy", "cp in.d88 out.d88 && chmod 640 out.d88", "in.d88 a.com out.d88",
         0640},
        {"a set-group-id image", "chmod 2664 in.d88", "in.d88 a.com in.d88", 02664},
        {"a new image", "", "in.d88 a.com out.d88", 0640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::temp_dir dir;
        test::write_file(dir / "in.d88", fresh());
        test::write_file(dir / "a.com", test::pattern(100, 6));
        if (!row.setup.empty()) {
            ASSERT_EQ(test::run(dir.path(), row.setup).status, 0);
        }
        const std::string output = row.args.substr(row.args.rfind(' ') + 1);
        const test::run_result r = test::run(dir.path(), "umask 027; " + imgstow + " " + row.args);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(state_of(dir / output).mode, row.mode);
    }

    if (is_root()) {
        test::temp_dir dir;
        test::write_file(dir / "in.d88", fresh());
        test::write_file(dir / "a.com", test::pattern(100, 6));
        test::run(dir.path(), "chown 65534:65534 in.d88");
        ASSERT_EQ(test::run(dir.path(), imgstow + " in.d88 a.com in.d88").status, 0);
        EXPECT_EQ(state_of(dir / "in.d88").uid, 65534u);
        EXPECT_EQ(state_of(dir / "in.d88").gid, 65534u);
    }

    // A plain file: its mode stays; a link in its place is replaced, not followed.
    test::temp_dir dir;
    test::write_file(dir / "private", bytes(10, 1));
    test::write_file(dir / "elsewhere", bytes(10, 2));
    test::run(dir.path(), "chmod 600 private && ln -s elsewhere link");
    for (const std::string name : {"private", "link"}) {
        host::output_file out;
        ASSERT_TRUE(out.open(dir / name));
        std::fputs("new", out.stream());
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(state_of(dir / "private").mode, 0600u);
    EXPECT_FALSE(state_of(dir / "link").link);
    EXPECT_EQ(test::read_file(dir / "elsewhere"), bytes(10, 2));
    EXPECT_EQ(test::read_file(dir / "link"), (bytes{'n', 'e', 'w'}));
}

// A signal whose default action ends the process, arriving while a writer is held inside the
// sync of its output or a write of it: the run ends by that signal, leaves no temporary file,
// and the image it was replacing stays. imgstow and imgerase write an image in place; imgfetch
// writes a host file. A signal the run was started ignoring stays ignored, and the run ends
// as it would have. The runs go at once, each in its own folder.
TEST(Safety, SignalsDuringTheWriteLeaveNothing)
{
    leaks_unchecked_under_strace();
    const std::vector<std::string> stow = {"imgstow", "img.d88", "a.com", "img.d88"};
    const std::vector<std::string> erase = {"imgerase", "img.d88", "WIDTH.COM", "img.d88"};
    const std::vector<std::string> fetch = {"imgfetch", "img.d88", "WIDTH.COM", "."};
    const std::vector<std::string> attr = {"imgattr", "img.d88", "r", "WIDTH.COM", "img.d88"};
    const std::vector<std::string> ren = {"imgren", "img.d88", "WIDTH.COM", "3:W.COM", "img.d88"};
    const struct {
        const std::vector<std::string>& args;
        const char* call;
        int signal;
        const char* temp;  // the output whose temporary file shows that the run is held
        bool ignored = false;  // started with the signal ignored
    } rows[] = {
        {stow, "fsync", SIGINT, "img.d88"},      {stow, "fsync", SIGTERM, "img.d88"},
        {stow, "fsync", SIGHUP, "img.d88"},      {stow, "write", SIGINT, "img.d88"},
        {erase, "fsync", SIGTERM, "img.d88"},    {erase, "fsync", SIGHUP, "img.d88"},
        {fetch, "write", SIGINT, "width.com"},   {fetch, "write", SIGTERM, "width.com"},
        {stow, "fsync", SIGPIPE, "img.d88"},     {stow, "fsync", SIGALRM, "img.d88"},
        {stow, "write", SIGUSR1, "img.d88"},     {erase, "fsync", SIGUSR2, "img.d88"},
        {erase, "fsync", SIGQUIT, "img.d88"},    {fetch, "write", SIGVTALRM, "width.com"},
        {fetch, "write", SIGPROF, "width.com"},  {stow, "fsync", SIGXCPU, "img.d88"},
        {stow, "fsync", SIGRTMIN + 1, "img.d88"}, {fetch, "write", SIGSYS, "width.com"},
        {stow, "fsync", SIGUSR1, "img.d88", true}, {fetch, "write", SIGHUP, "width.com", true},
        {attr, "fsync", SIGTERM, "img.d88"},     {ren, "write", SIGINT, "img.d88"},
    };
    struct held {
        std::unique_ptr<test::temp_dir> dir, side;
        std::vector<std::string> before;
        pid_t pid;
    };
    std::vector<held> runs;
    for (const auto& row : rows) {
        held& h = runs.emplace_back(held{std::make_unique<test::temp_dir>(), std::make_unique<test::temp_dir>(), {}, 0});
        test::write_file(*h.dir / "img.d88", fresh());
        test::write_file(*h.dir / "a.com", test::pattern(100, 6));
        h.before = test::list_dir(h.dir->path());
        // The shell tells its process id and becomes the program; strace holds the call for 3 s.
        const std::string ignore = row.ignored ? "trap '' " + std::to_string(row.signal) + "; " : "";
        std::vector<std::string> args = {"strace", "-f", "-o", "/dev/null", "-e",
                                         std::string("inject=") + row.call + ":delay_enter=3000000", "sh", "-c",
                                         ignore + "echo $$ > " + *h.side / "pid" + "; exec \"$@\"", "sh",
                                         bin + "/" + row.args[0]};
        args.insert(args.end(), row.args.begin() + 1, row.args.end());
        h.pid = start(h.dir->path(), args);
    }
    // Each run is signalled as soon as it is held, whichever comes first: inside the write once
    // the temporary file exists, inside the sync once it is whole.
    std::vector<bool> signalled(runs.size());
    EXPECT_TRUE(wait_until([&] {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const long size = std::string(rows[i].call) == "fsync" ? disk::image_bytes : 0;
            if (signalled[i] || temp_size(*runs[i].dir, rows[i].temp) < size) continue;
            const bytes pid_text = test::read_file(*runs[i].side / "pid");
            kill(std::stoi(std::string(pid_text.begin(), pid_text.end())), rows[i].signal);
            signalled[i] = true;
        }
        return std::find(signalled.begin(), signalled.end(), false) == signalled.end();
    }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& row = rows[i];
        held& h = runs[i];
        SCOPED_TRACE(row.args[0] + " held in " + row.call + ", " + strsignal(row.signal) +
                     (row.ignored ? ", ignored" : ""));
        EXPECT_TRUE(signalled[i]) << "never held with its temporary file";
        const ending e = wait_for(h.pid);
        if (row.ignored) {
            EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "status " << e.status;
            EXPECT_EQ(temp_size(*h.dir, row.temp), -1);
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == row.signal) << "status " << e.status;
        EXPECT_EQ(test::list_dir(h.dir->path()), h.before);
        EXPECT_TRUE(test::same(test::read_file(*h.dir / "img.d88"), fresh()));
    }
}

// imgforge opens its output first and then waits on an input that is a FIFO; a signal then
// removes the temporary file, and an old cpm.d88 stays.
TEST(Safety, SignalsWhileImgforgeWaitsOnAnInput)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        test::temp_dir dir;
        test::write_inputs(dir, {});
        test::run(dir.path(), "rm mybootsr.bin && mkfifo mybootsr.bin");
        test::write_file(dir / "cpm.d88", test::pattern(1000, 9));
        const auto before = test::list_dir(dir.path());
        const pid_t pid = start(dir.path(), {bin + "/imgforge"});
        EXPECT_TRUE(wait_until([&] { return temp_size(dir, "cpm.d88") >= 0; }));
        kill(pid, sig);
        const ending e = wait_for(pid);

        EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == sig) << "status " << e.status;
        EXPECT_EQ(test::list_dir(dir.path()), before);
        EXPECT_TRUE(test::same(test::read_file(dir / "cpm.d88"), test::pattern(1000, 9)));
    }
}

// What a folder holds, each file with its bytes, and the files of a folder in it the same way
// ("out/NAME").
std::vector<std::pair<std::string, bytes>> folder_contents(const std::string& dir)
{
    std::vector<std::pair<std::string, bytes>> all;
    for (const std::string& name : test::list_dir(dir)) {
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string& inner : test::list_dir(dir + "/" + name))
                all.emplace_back(name + "/" + inner, test::read_file(dir + "/" + name + "/" + inner));
        } else {
            all.emplace_back(name, test::read_file(dir + "/" + name));
        }
    }
    return all;
}

// A signal that arrives while the output is being moved into place (strace sends it as the
// rename is entered; it is due as the rename returns): once the rename has been made, the run
// has succeeded and ends so, with status 0 and the output whole, as the same run without the
// signal leaves it; a signal is never delivered after the output is in place. imgfetch moves
// all its files or none: a signal at the first, second or last rename leaves all of them and
// status 0; a rename that fails after one file has moved (a file that appeared meanwhile) takes
// that file back, and the signal then ends the run with nothing left.
TEST(Safety, SignalsAtTheRenameNeverFailARunThatIsDone)
{
    leaks_unchecked_under_strace();
    const std::string renames = "rename,renameat,renameat2";
    const struct {
        std::vector<std::string> args;
        std::string inject;
        int signal;
        bool committed;
    } rows[] = {
        {{"imgstow", "img.d88", "c.txt", "img.d88"}, renames + ":when=1", SIGTERM, true},
        {{"imgerase", "img.d88", "A.COM", "img.d88"}, renames + ":when=1", SIGINT, true},
        {{"imgattr", "img.d88", "r", "*.COM", "new.d88"}, renames + ":when=1", SIGHUP, true},
        {{"imgren", "img.d88", "A.COM", "2:Z.COM", "img.d88"}, renames + ":when=1", SIGTERM, true},
        {{"imgforge"}, renames + ":when=1", SIGTERM, true},
        {{"imgnew", "-f", "x1", "x1.d88"}, renames + ":when=1", SIGINT, true},
        {{"imgraw", "img.d88", "img.img"}, renames + ":when=1", SIGHUP, true},
        {{"imgfetch", "img.d88", "*", "out"}, renames + ":when=1", SIGTERM, true},
        {{"imgfetch", "img.d88", "*", "out"}, renames + ":when=2", SIGINT, true},
        {{"imgfetch", "img.d88", "*", "out"}, renames + ":when=3", SIGTERM, true},
        {{"imgfetch", "-o", "img.d88", "*", "out"}, renames + ":when=3", SIGHUP, true},
        {{"imgfetch", "img.d88", "*", "out"}, "renameat2:error=EEXIST:when=2", SIGTERM, false},
    };
    // An image of three files, the inputs of imgforge, a host file, and an empty folder.
    test::temp_dir source;
    test::write_file(source / "in.d88", fresh());
    test::write_file(source / "a.com", test::pattern(3000, 2));
    test::write_file(source / "b.com", test::pattern(9000, 3));
    ASSERT_EQ(test::run(source.path(), imgstow + " in.d88 a.com b.com img.d88").status, 0);
    test::write_file(source / "c.txt", test::pattern(500, 4));
    test::write_inputs(source, {});
    test::run(source.path(), "rm in.d88 a.com b.com && mkdir out");
    for (const auto& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += a + " ";
        SCOPED_TRACE(line + "with " + strsignal(row.signal) + " at " + row.inject);
        test::temp_dir done, dir;
        for (const test::temp_dir* d : {&done, &dir}) test::run(d->path(), "cp -R " + source.path() + "/. .");
        const auto before = folder_contents(dir.path());
        std::vector<std::string> args = {bin + "/" + row.args[0]};
        args.insert(args.end(), row.args.begin() + 1, row.args.end());
        ASSERT_TRUE(WIFEXITED(wait_for(start(done.path(), args)).status));

        args.insert(args.begin(), {"strace", "-o", "/dev/null", "-e",
                                   "inject=" + row.inject + ":signal=" + std::to_string(row.signal)});
        const ending e = wait_for(start(dir.path(), args));
        if (row.committed) {
            EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "status " << e.status;
            EXPECT_EQ(folder_contents(dir.path()), folder_contents(done.path()));
        } else {
            EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == row.signal) << "status " << e.status;
            EXPECT_EQ(folder_contents(dir.path()), before);
        }
    }
}

// Twenty runs on one image at once take turns: every one succeeds and every file is kept.
TEST(Safety, ConcurrentRunsOnOneImageKeepEveryFile)
{
    test::temp_dir dir;
    test::write_file(dir / "img.d88", fresh());
    std::vector<test::stored_file> expected = {{"width.com", test::padded_to_records(test::pattern(100, 4))}};
    for (unsigned i = 1; i <= 20; ++i) {
        const std::string name = std::string("p").append(std::to_string(i)).append(".txt");
        test::write_file(dir / name, test::pattern(1000 * i, 30 + i));
        expected.push_back({name, test::padded_to_records(test::pattern(1000 * i, 30 + i))});
    }
    const test::run_result r = test::run(
        dir.path(), "pids=; for i in $(seq 20); do " + imgstow + " img.d88 p$i.txt img.d88 & pids=\"$pids $!\"; done; "
                    "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; echo $failed failed");
    EXPECT_EQ(r.output, "0 failed\n");
    test::expect_cpmtools_agree(test::read_file(dir / "img.d88"), expected);
    EXPECT_EQ(test::list_dir(dir.path()).size(), 21u) << "a temporary file was left";
}

// imgerase takes its turn with imgstow: ten erasing runs and ten storing runs on one image at
// once all succeed, and the image holds exactly the files stored, none of those erased.
TEST(Safety, ConcurrentErasingAndStoringTakeTurns)
{
    test::temp_dir dir;
    // Names built with append: GCC 12 warns falsely on "literal" + std::string there.
    auto name = [](char letter, unsigned i) { return std::string(1, letter).append(std::to_string(i)).append(".txt"); };
    std::string old_files;
    for (unsigned i = 1; i <= 10; ++i) {
        test::write_file(dir / name('p', i), test::pattern(500 * i, i));
        test::write_file(dir / name('q', i), test::pattern(700 * i, 40 + i));
        old_files.append(" ").append(name('p', i));
    }
    test::write_file(dir / "img.d88", fresh());
    ASSERT_EQ(test::run(dir.path(), imgstow + " img.d88" + old_files + " img.d88").status, 0);
    const test::run_result r = test::run(
        dir.path(), "pids=; for i in $(seq 10); do " + imgstow + " img.d88 q$i.txt img.d88 & pids=\"$pids $!\"; " +
                        test::program("imgerase") + " img.d88 p$i.txt img.d88 2>&1 & pids=\"$pids $!\"; done; "
                        "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; echo $failed failed");
    EXPECT_EQ(r.output, "0 failed\n");
    std::vector<test::stored_file> expected = {{"width.com", test::padded_to_records(test::pattern(100, 4))}};
    for (unsigned i = 1; i <= 10; ++i)
        expected.push_back({name('q', i), test::padded_to_records(test::pattern(700 * i, 40 + i))});
    test::expect_cpmtools_agree(test::read_file(dir / "img.d88"), expected);
}

// Names that CP/M cannot hold are mended so that cpmtools lists and extracts every file and
// finds no bad name.
TEST(Safety, MendedNamesAreReadableByCpmtools)
{
    test::temp_dir dir;
    test::write_file(dir / "in.d88", fresh());
    test::run(dir.path(), "mkdir dir");
    const struct { std::string path, cpm; } files[] = {
        {"my file.txt", "my_file.txt"}, {"caf\xC3\xA9.txt", "caf__.txt"}, {"x.\xC3\xA9", "x.__"},
        {"star*.txt", "star_.txt"},     {".profile", "_"},                {"dir/.profile", "_.pro"},
    };
    std::string args = "in.d88";
    std::vector<test::stored_file> expected = {{"width.com", test::padded_to_records(test::pattern(100, 4))}};
    unsigned seed = 50;
    for (const auto& f : files) {
        const bytes data = test::pattern(700, seed++);
        test::write_file(dir / f.path, data);
        args.append(" ").append(test::quote(f.path));
        expected.push_back({f.cpm, test::padded_to_records(data)});
    }
    const test::run_result r = test::run(dir.path(), imgstow + " " + args + " out.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    test::expect_cpmtools_agree(test::read_file(dir / "out.d88"), expected);
}

// A file of three disks one after another: the run in place changes the first and keeps every
// byte of the others; the copy form copies the whole file.
TEST(Safety, DiskSetsKeepEveryDisk)
{
    test::temp_dir dir;
    const bytes second = test::forged_image({.program = 3000}), third = test::forged_image({.program = 9000});
    bytes set = fresh();
    set.insert(set.end(), second.begin(), second.end());
    set.insert(set.end(), third.begin(), third.end());
    test::write_file(dir / "set.d88", set);
    test::write_file(dir / "a.com", test::pattern(100, 6));

    ASSERT_EQ(test::run(dir.path(), imgstow + " set.d88 copy.d88").status, 0);
    EXPECT_TRUE(test::same(test::read_file(dir / "copy.d88"), set));

    const test::run_result r = test::run(dir.path(), imgstow + " set.d88 a.com set.d88");
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes after = test::read_file(dir / "set.d88");
    ASSERT_EQ(after.size(), set.size());
    EXPECT_TRUE(test::same(bytes(after.begin() + disk::image_bytes, after.end()),
                           bytes(set.begin() + disk::image_bytes, set.end())));
    const auto files = files_of(bytes(after.begin(), after.begin() + disk::image_bytes));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "A.COM");
}

// What follows the first disk is streamed, not held in memory: 32 MiB more of it hardly changes
// how much memory a run takes.
TEST(Safety, DiskSetsAreStreamed)
{
    test::temp_dir dir;
    bytes big = fresh();
    big.resize(big.size() + (32u << 20), 0x5A);
    test::write_file(dir / "small.d88", fresh());
    test::write_file(dir / "big.d88", big);
    const ending small = wait_for(start(dir.path(), {bin + "/imgstow", "small.d88", "small.out"}));
    const ending large = wait_for(start(dir.path(), {bin + "/imgstow", "big.d88", "big.out"}));
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0);
    EXPECT_LT(large.max_rss_kib - small.max_rss_kib, 8 * 1024);
    EXPECT_EQ(test::read_file(dir / "big.out").size(), big.size());
}

// A host file that appears at one of imgfetch's outputs after the folder was checked, while the
// run is held at its first rename, is not replaced without -o: the run fails on it, the file it
// had moved into place is removed again, and the newcomer stays as it was. Where the file system
// (EINVAL) or the kernel (ENOSYS) has no rename that refuses to replace, link does the same.
// With -o the newcomer is replaced.
TEST(Safety, ImgfetchKeepsAFileThatAppearsDuringTheRun)
{
    leaks_unchecked_under_strace();
    const struct {
        const char* what;
        std::string option, refused;  // refused: the error renameat2 is made to fail with
    } rows[] = {
        {"renameat2", "", ""},
        {"renameat2 refused by the file system", "", "EINVAL"},
        {"no renameat2", "", "ENOSYS"},
        {"-o", "-o", ""},
    };
    const bytes intruder = test::pattern(50, 8), readme = test::pattern(3000, 5);
    test::temp_dir source;
    test::write_file(source / "in.d88", fresh());
    test::write_file(source / "readme", readme);
    ASSERT_EQ(test::run(source.path(), imgstow + " in.d88 readme img.d88").status, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::temp_dir dir, side;
        test::write_file(dir / "img.d88", test::read_file(source / "img.d88"));
        test::run(dir.path(), "mkdir out");
        // WIDTH.COM goes into place first, README after it; the first call of each way of
        // moving a file into place is held for 2 s.
        const std::string held = row.refused.empty() ? "rename,renameat,renameat2,link" : "rename,renameat,link";
        std::vector<std::string> args = {"sh", "-c", "exec \"$@\" 2>" + side / "err", "sh", "strace", "-o", "/dev/null",
                                         "-e", "inject=" + held + ":delay_enter=2000000:when=1"};
        if (!row.refused.empty()) args.insert(args.end(), {"-e", "inject=renameat2:error=" + row.refused});
        args.push_back(bin + "/imgfetch");
        if (!row.option.empty()) args.push_back(row.option);
        args.insert(args.end(), {"img.d88", "*", "out"});
        const pid_t pid = start(dir.path(), args);
        // Both temporary files are there once the folder is checked and before anything moves.
        EXPECT_TRUE(wait_until([&] { return test::list_dir(dir / "out").size() == 2; }));
        test::write_file(dir / "out/readme", intruder);
        const ending e = wait_for(pid);
        const bytes err = test::read_file(side / "err");

        if (!row.option.empty()) {
            EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "status " << e.status;
            EXPECT_EQ(test::list_dir(dir / "out"), (std::vector<std::string>{"readme", "width.com"}));
            EXPECT_TRUE(test::same(test::read_file(dir / "out/readme"), test::padded_to_records(readme)));
            continue;
        }
        EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 1) << "status " << e.status;
        EXPECT_EQ(std::string(err.begin(), err.end()), "file exists out/readme\n");
        EXPECT_EQ(test::list_dir(dir / "out"), std::vector<std::string>{"readme"});
        EXPECT_TRUE(test::same(test::read_file(dir / "out/readme"), intruder));
    }
}

// Standard output that cannot take what a program writes there: --help and --version of every
// program on a full device, and imgfetch's files past a file-size limit, fail with one message
// on standard error rather than ending in silence or by SIGXFSZ.
TEST(Safety, StandardOutputThatCannotBeWritten)
{
    test::temp_dir dir;
    test::write_file(dir / "img.d88", test::forged_image({.program = 5000}));
    std::vector<std::string> commands;
    for (const char* name : {"imgforge", "imgnew", "imgstow", "imgdir", "imgfetch", "imgerase", "imgcheck", "imgraw", "imgattr", "imgren"})
        for (const char* option : {" --help", " --version"}) commands.push_back(test::program(name) + option + " >/dev/full");
    commands.push_back("ulimit -f 1 && " + test::program("imgfetch") + " img.d88 WIDTH.COM - >out.com");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const test::streams_result r = test::run_apart(dir.path(), command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cannot write standard output\n");
    }
}
