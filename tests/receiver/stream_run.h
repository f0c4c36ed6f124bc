// A recording through a streaming receiver as a host feeds one: pushed in
// buffers of one size, then empty pushes until no decoding attempt waits,
// and every object delivered taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ox_rx/stream.h"

namespace oxrx::test {

inline std::vector<Object> streamObjects(Stream &rx, const std::vector<float> &x, std::size_t size = 4096)
{
    for (std::size_t at = 0; at < x.size(); at += size) {
        rx.push(x.data() + at, std::min(size, x.size() - at));
    }
    while (rx.busy()) {
        rx.push(nullptr, 0);
    }
    std::vector<Object> objects;
    Object o;
    while (rx.take(&o)) {
        objects.push_back(std::move(o));
    }
    return objects;
}

}  // namespace oxrx::test
