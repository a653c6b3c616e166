#include "detect.h"

#include <algorithm>

#include "check.h"
#include "containers.h"
#include "directory.h"
#include "store.h"

namespace disk {

namespace {

// Whether a problem of an opened image's directory says nothing of where its data lies: the
// name of an entry that holds no block, a time stamp, the label's mode.
bool places_no_data(const image& im, const problem& p)
{
    switch (p.kind) {
    case problem_kind::entry_name:
    case problem_kind::entry_name_reserved:
    case problem_kind::entry_name_blank: return listed_blocks(im.fmt, entry(im, p.entry)) == 0;
    case problem_kind::stamp_time:
    case problem_kind::stamps_misplaced:
    case problem_kind::label_stamps_both:
    case problem_kind::label_stamps_missing: return true;
    default: return false;
    }
}

}  // namespace

bool directory_sound(const image& im)
{
    const std::vector<problem> found = check_directory(im);
    return std::all_of(found.begin(), found.end(), [&](const problem& p) { return places_no_data(im, p); });
}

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

const format* detect_format(image& scratch, std::size_t size, open_for use, const candidates& among, candidates* fitting)
{
    if (fitting) fitting->clear();
    const unsigned char* bytes = scratch.bytes.data();
    const format& fallback = default_format();
    std::vector<const format*> matching;
    const container& kind = container_of(bytes, size);
    for (const format* c : among)
        if (kind.shape_matches(bytes, size, *c)) matching.push_back(c);
    // A definition of ./diskdefs that says what the built-in one says (the shipped file copied
    // there) is the default disk too, and is taken as it.
    if (matching.size() == 1 && (matching[0] == &fallback || *matching[0] == fallback)) return &fallback;

    // Any other counts where the image opens under it, and is sound where its directory is: a
    // disk of another machine may have a built-in's shape.
    candidates opened, sound;
    for (const format* m : matching) {
        if (!open_under(bytes, size, *m, &scratch)) continue;
        opened.push_back(m);
        if (directory_sound(scratch)) sound.push_back(m);
    }
    // Where several fit and none is taken, the caller may say which they are.
    auto several = [&](const candidates& fit) {
        if (fitting) *fitting = fit;
        return nullptr;
    };
    if (use == open_for::writing) {
        // Never one of several, nor the default disk for an image that opens under another.
        if (opened.size() == 1 && sound.size() == 1) return sound.front();
        if (opened.size() > 1) return several(opened);
        if (!opened.empty()) return nullptr;
    } else {
        if (sound.size() == 1) return sound.front();
        if (sound.size() > 1) return several(sound);
        // A checker reports the problems of the one format the image opens under.
        if (use == open_for::checking && opened.size() == 1) return opened.front();
    }

    // As for an image of no candidate's shape: the default disk, unless it is a D88 image of
    // other tracks, which a damaged default disk is not.
    if (open_under(bytes, size, fallback, nullptr)) return &fallback;
    if (kind.recognise(bytes, size) && !kind.shape_resembles(bytes, size, fallback)) return nullptr;
    return &fallback;
}

open_result open_disk(image& im, std::size_t size, const format* f, open_for use, const candidates& among,
                      candidates* fitting)
{
    candidates several;
    if (!f) f = detect_format(im, size, use, among, &several);
    if (fitting) *fitting = several;
    if (!f) return several.empty() ? open_result::unknown_format : open_result::several_formats;
    if (open_under(im.bytes.data(), size, *f, &im)) return open_result::ok;
    return container_of(im.bytes.data(), size).starts_as(im.bytes.data(), size) ? open_result::bad_image
                                                                                : open_result::not_an_image;
}

bool is_image(const unsigned char* bytes, std::size_t size, const format* f)
{
    // A container with a mark of its own is an image by it, as a D88 whole by its header is.
    if (decoding_container(bytes, size)) return true;
    const container& kind = container_of(bytes, size);
    if (kind.recognise(bytes, size)) return true;
    if (f) return open_under(bytes, size, *f, nullptr);
    // Of several formats that fit its shape, any one under which it opens makes it an image.
    bool any = false;
    for (const format& b : builtin_formats())
        if (kind.shape_matches(bytes, size, b)) {
            any = true;
            if (open_under(bytes, size, b, nullptr)) return true;
        }
    return !any && open_under(bytes, size, default_format(), nullptr);
}

}  // namespace disk
