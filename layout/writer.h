// Writing a new image of a format with a shape: the D88 frame around a raw disk, laid out as
// the shape says, every sector in number order.
#pragma once

#include <cstdio>
#include <string_view>

#include "format.h"

namespace disk {

// The length of a new image of the format's shape.
long frame_length(const disk_shape& shape);

// The most bytes of a title the header holds (its 17th byte stays NUL).
inline constexpr std::size_t title_bytes = 16;

// Writes a new image of the shape around the raw disk `raw` (shape.raw_bytes() of data, its
// tracks in track-table order): the header (the title, NUL-padded, at most title_bytes of it;
// not write-protected; the shape's media byte; the image's length), the track table, then each
// track's sectors 1 to n, each header C H R N, the count, the density, no deleted mark, status
// 0, the data size. Errors stay in the stream's error flag.
void write_frame(const disk_shape& shape, const unsigned char* raw, std::FILE* out, std::string_view title = {});

}  // namespace disk
