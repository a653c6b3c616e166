// The least work that any correct tool of each kind must do, for the benchmark to hold our
// programs against:
//   floor write OUTPUT INPUT...   reads every input whole, writes an image as long as the first
//                                 (at least the default disk's 348,848 bytes) to a temporary file
//                                 beside OUTPUT, syncs it and renames it into place
//   floor convert OUTPUT INPUT LIKE
//                                 reads the input whole, makes of its bytes an image as long as
//                                 the file LIKE (a converter's output: its length, not read),
//                                 writes it to a temporary file beside OUTPUT, syncs it and
//                                 renames it into place
//   floor read IMAGE              reads the image whole
//   floor files IMAGE FOLDER N SIZE
//                                 reads the image and writes N files of SIZE bytes of it into
//                                 FOLDER (no sync)
//   floor files-at-once IMAGE FOLDER N SIZE
//                                 the same, all or nothing: each file to a temporary file beside
//                                 its name, then all renamed into place (what that costs)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Room for the largest image measured (a 2HD disk is 1.3 MB); what is read of it counts.
constexpr long image_bytes = 1 << 22;
unsigned char image[image_bytes];
unsigned char input[1 << 21];

long read_whole(const char* path, unsigned char* buffer, long capacity)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    long size = 0;
    for (ssize_t n; size < capacity && (n = read(fd, buffer + size, capacity - size)) > 0;) size += n;
    close(fd);
    return size;
}

bool write_whole(int fd, const unsigned char* data, long size)
{
    for (long done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Writes `size` bytes of the image to a temporary file beside `output`, syncs it and renames it
// into place.
bool write_durably(const char* output, long size)
{
    std::string temp = std::string(output) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const bool ok = write_whole(fd, image, size) && fsync(fd) == 0;
    return close(fd) == 0 && ok && std::rename(temp.c_str(), output) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc >= 4) {
        const long size = read_whole(argv[3], image, image_bytes);
        if (size < 0) return 1;
        for (int i = 4; i < argc; ++i)
            if (read_whole(argv[i], input, sizeof input) < 0) return 1;
        // An image of the first input's length, or of the default disk's when that is shorter (a
        // boot file, as imgforge's first input).
        return write_durably(argv[2], size < 348848 ? 348848 : size) ? 0 : 1;
    }
    if (mode == "convert" && argc == 5) {
        struct stat like;
        const long size = read_whole(argv[3], input, sizeof input);
        if (size <= 0 || stat(argv[4], &like) != 0 || like.st_size > image_bytes) return 1;
        // The output made in memory: the input's bytes over and over.
        for (long done = 0; done < like.st_size; done += size)
            std::memcpy(image + done, input, static_cast<std::size_t>(std::min(size, like.st_size - done)));
        return write_durably(argv[2], static_cast<long>(like.st_size)) ? 0 : 1;
    }
    if (mode == "read" && argc == 3) return read_whole(argv[2], image, image_bytes) < 0 ? 1 : 0;
    if ((mode == "files" || mode == "files-at-once") && argc == 6) {
        const long length = read_whole(argv[2], image, image_bytes);
        if (length < 0) return 1;
        const long n = std::atol(argv[4]), size = std::atol(argv[5]);
        const bool at_once = mode == "files-at-once";
        std::string temps[128];
        for (long i = 0; i < n && i < 128; ++i) {
            const std::string path = std::string(argv[3]) + "/f" + std::to_string(i);
            temps[i] = path + ".XXXXXX";
            const int fd = at_once ? mkstemp(temps[i].data()) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || !write_whole(fd, image + (i * size) % (length - size), size)) return 1;
            close(fd);
        }
        for (long i = 0; at_once && i < n && i < 128; ++i)
            if (std::rename(temps[i].c_str(), (std::string(argv[3]) + "/f" + std::to_string(i)).c_str()) != 0) return 1;
        return 0;
    }
    std::fprintf(stderr, "usage: floor write OUTPUT INPUT... | convert OUTPUT INPUT LIKE | read IMAGE | files IMAGE FOLDER N SIZE\n");
    return 1;
}
