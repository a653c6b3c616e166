// Loading images into the adder's state for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "readback.h"
#include "stow.h"

namespace test {

// An adder state holding `image`, which is expected to load (or, with good = false, to be refused).
inline std::unique_ptr<stow::state> loaded(const std::vector<unsigned char>& image, bool good = true)
{
    auto s = std::make_unique<stow::state>();
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), disk::image_bytes), s->image.bytes.begin());
    EXPECT_EQ(stow::open_image(*s, image.size()), good);
    return s;
}

}  // namespace test
