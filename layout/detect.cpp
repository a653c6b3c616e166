#include "detect.h"

#include "check.h"

namespace disk {

candidates detection_candidates(const std::vector<format>& local)
{
    std::vector<const format*> list;
    auto local_named = [&](const std::string& name) -> const format* {
        for (const format& l : local)
            if (l.name == name) return &l;
        return nullptr;
    };
    for (const format& b : builtin_formats()) {
        const format* own = local_named(b.name);
        list.push_back(own ? own : &b);
    }
    for (const format& l : local) {
        bool builtin_name = false;
        for (const format& b : builtin_formats()) builtin_name = builtin_name || b.name == l.name;
        if (!builtin_name) list.push_back(&l);
    }
    return list;
}

const candidates& builtin_candidates()
{
    static const candidates builtins = detection_candidates({});
    return builtins;
}

const format* detect_format(image& scratch, std::size_t size, open_for use, const candidates& among)
{
    const unsigned char* bytes = scratch.bytes.data();
    const format& fallback = default_format();
    std::vector<const format*> matching;
    for (const format* c : among)
        if (shape_matches(bytes, size, *c)) matching.push_back(c);
    // A definition of ./diskdefs that says what the built-in one says (the shipped file copied
    // there) is the default disk too, and is taken as it.
    if (matching.size() == 1 && (matching[0] == &fallback || *matching[0] == fallback)) return &fallback;

    // Any other counts where the image opens under it, and is sound where its directory has no
    // problem a checker reports: a disk of another machine may have a built-in's shape.
    int opening = 0, sound_count = 0;
    const format* sound = nullptr;
    const format* opened = nullptr;
    for (const format* m : matching) {
        if (!open_under(bytes, size, *m, &scratch)) continue;
        ++opening;
        opened = m;
        if (!check_directory(scratch).empty()) continue;
        ++sound_count;
        sound = m;
    }
    if (use == open_for::writing) {
        // Never one of several, nor the default disk for an image that opens under another.
        if (opening == 1 && sound_count == 1) return sound;
        if (opening > 0) return nullptr;
    } else {
        if (sound_count == 1) return sound;
        if (sound_count > 1) return nullptr;
        // A checker reports the problems of the one format the image opens under.
        if (use == open_for::checking && opening == 1) return opened;
    }

    // As for an image of no candidate's shape: the default disk, unless it is a D88 image of
    // other tracks, which a damaged default disk is not.
    if (open_under(bytes, size, fallback, nullptr)) return &fallback;
    if (is_d88_image(bytes, size) && !shape_resembles(bytes, size, fallback)) return nullptr;
    return &fallback;
}

open_result open_disk(image& im, std::size_t size, const format* f, open_for use, const candidates& among)
{
    if (!f) f = detect_format(im, size, use, among);
    if (!f) return open_result::unknown_format;
    return open_under(im.bytes.data(), size, *f, &im) ? open_result::ok : open_result::bad_image;
}

bool is_image(const unsigned char* bytes, std::size_t size, const format* f)
{
    if (is_d88_image(bytes, size)) return true;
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
