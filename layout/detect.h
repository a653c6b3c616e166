// Opening an image whose format is not named: the format it is found to be, among the built-in
// ones and the shaped definitions the caller read (those of ./diskdefs, for a program).
#pragma once

#include <cstddef>
#include <vector>

#include "format.h"
#include "reader.h"

namespace disk {

// How opening an image went.
enum class open_result { ok, bad_image, unknown_format };

// Whether an image is opened to be read, checked or changed: a program that writes never
// chooses among several formats, and a checker takes the one format an image opens under,
// problems and all.
enum class open_for { reading, checking, writing };

// The formats an image given without -f may be found to be, in the order they are tried: the
// built-in ones (builtin_formats), each replaced by a shaped definition of its name in `local`
// (the shaped definitions of ./diskdefs, for a program), then the other definitions there. The
// pointers are into `local` and the built-ins.
using candidates = std::vector<const format*>;
candidates detection_candidates(const std::vector<format>& local);
// The built-in formats alone, where no definitions of the user's own are given.
const candidates& builtin_candidates();

// The format an image whose first `size` bytes are in scratch.bytes is found to be (as
// open_disk finds it), or null when it cannot be told; the rest of `scratch` is used up.
//
// Of the candidates whose shape the image has (shape_matches), the default disk alone is taken
// with its own checks. Otherwise a candidate counts only where the image opens under it, and is
// sound where its directory has no problem a checker reports. A reader takes the one sound
// candidate (none where several are); a checker, where none is, the one the image opens under;
// a program that writes takes a sound candidate only where the image opens under no other, and
// none at all where it opens under several. Where that takes nothing (and for a writer nothing
// opened), the image is taken for a default disk, as one of no candidate's shape: unless it
// does not open as one, is a D88 image (is_d88_image) and is not like the default disk
// (shape_resembles), which is of no format that can be told.
const format* detect_format(image& scratch, std::size_t size, open_for use = open_for::reading,
                            const candidates& among = builtin_candidates());

// Opens an image of which the caller has put the first `size` bytes into im.bytes under format
// `f`, or, with none, under the format it is found to be among `among` (detect_format);
// unknown_format when that cannot be told.
open_result open_disk(image& im, std::size_t size, const format* f = nullptr, open_for use = open_for::reading,
                      const candidates& among = builtin_candidates());

// Whether the first `size` bytes at `bytes` are an image that a writer may replace: any D88
// image (is_d88_image), or what opens under `f`, or under a built-in format it is found to be.
bool is_image(const unsigned char* bytes, std::size_t size, const format* f = nullptr);

}  // namespace disk
