// What the tests of the container codecs share: a decoded disk's sector data, a file decoded by a
// codec that must take it whole, and a disk encoded by one that must lose nothing unless the
// caller asks for the losses.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "decoded.h"
#include "stamps.h"
#include "support.h"

namespace test {

inline bytes data_of(const disk::decoded_disk& d, const disk::decoded_sector& s)
{
    return bytes(d.data.begin() + s.at, d.data.begin() + s.at + s.bytes);
}

using decoder = bool (*)(const unsigned char*, std::size_t, disk::decoded_disk&, std::string&);
using encoder = void (*)(const disk::decoded_disk&, const std::optional<disk::moment>&, std::vector<unsigned char>&,
                         disk::losses&);

// The disk of `file`, which `decode` takes whole, with no reason given.
inline disk::decoded_disk decoded_by(decoder decode, const bytes& file)
{
    disk::decoded_disk d;
    std::string why;
    EXPECT_TRUE(decode(file.data(), file.size(), d, why)) << why;
    EXPECT_EQ(why, "");
    return d;
}

// The file `encode` writes of `d`, its losses in `lost`, or none where `lost` is null.
inline bytes encoded_by(encoder encode, const disk::decoded_disk& d, disk::losses* lost = nullptr,
                        const std::optional<disk::moment>& now = std::nullopt)
{
    bytes out;
    disk::losses own;
    encode(d, now, out, lost ? *lost : own);
    if (!lost) {
        EXPECT_EQ(own, disk::losses{});
    }
    return out;
}

}  // namespace test
