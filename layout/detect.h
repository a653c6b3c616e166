// Opening an image whose format is not named: the built-in format it is found to be.
#pragma once

#include <cstddef>

#include "format.h"
#include "reader.h"

namespace disk {

// How opening an image went.
enum class open_result { ok, bad_image, unknown_format };

// The built-in format an image whose first `size` bytes are in scratch.bytes is found to be (as
// open_disk finds it), or null when it cannot be told; the rest of `scratch` is used up.
const format* detect_format(image& scratch, std::size_t size);

// Opens an image of which the caller has put the first `size` bytes into im.bytes under format
// `f`, or, with none, under the built-in format it is found to be: of those whose shape
// matches it (shape_matches), the only one, or of several the one under which the directory
// has no problem a checker reports (none or several such: unknown_format); when no built-in
// shape matches, the default format, with every rule it has.
open_result open_disk(image& im, std::size_t size, const format* f = nullptr);

// Whether the first `size` bytes at `bytes` would open as an image: under `f`, or under any
// format it is found to be (where several remain, it is still an image).
bool is_image(const unsigned char* bytes, std::size_t size, const format* f = nullptr);

}  // namespace disk
