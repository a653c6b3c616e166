// Loading images into the adder's state for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "readback.h"
#include "stow.h"

namespace test {

// An adder state holding `image`, whose loading is expected to end with `expected`.
inline std::unique_ptr<stow::state> loaded(const std::vector<unsigned char>& image,
                                           stow::outcome expected = stow::outcome::ok)
{
    auto s = std::make_unique<stow::state>();
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), disk::image_bytes), s->image.begin());
    EXPECT_EQ(stow::open_image(*s, image.size()), expected);
    return s;
}

}  // namespace test
