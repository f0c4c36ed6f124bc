// What the C interface and the JNI layer of libox_rx share.
#pragma once

#include <cstdint>

namespace oxrx::api {

// The input rates OxRx_open accepts.
constexpr int32_t kMinRate = 8000;
constexpr int32_t kMaxRate = 192000;

constexpr bool rateSupported(int32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

}  // namespace oxrx::api
