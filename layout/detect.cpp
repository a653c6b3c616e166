#include "detect.h"

#include "check.h"

namespace disk {

const format* detect_format(image& scratch, std::size_t size)
{
    const unsigned char* bytes = scratch.bytes.data();
    std::vector<const format*> matching;
    for (const format& b : builtin_formats())
        if (shape_matches(bytes, size, b)) matching.push_back(&b);
    if (matching.empty()) return &default_format();
    if (matching.size() == 1) return matching[0];
    const format* sound = nullptr;
    for (const format* m : matching) {
        if (!open_under(bytes, size, *m, &scratch) || !check_directory(scratch).empty()) continue;
        if (sound) return nullptr;
        sound = m;
    }
    return sound;
}

open_result open_disk(image& im, std::size_t size, const format* f)
{
    if (!f) f = detect_format(im, size);
    if (!f) return open_result::unknown_format;
    return open_under(im.bytes.data(), size, *f, &im) ? open_result::ok : open_result::bad_image;
}

bool is_image(const unsigned char* bytes, std::size_t size, const format* f)
{
    if (f) return open_under(bytes, size, *f, nullptr);
    // Of several formats that fit its shape, any one under which it opens makes it an image.
    bool any = false;
    for (const format& b : builtin_formats())
        if (shape_matches(bytes, size, b)) {
            any = true;
            if (open_under(bytes, size, b, nullptr)) return true;
        }
    return !any && open_under(bytes, size, default_format(), nullptr);
}

}  // namespace disk
