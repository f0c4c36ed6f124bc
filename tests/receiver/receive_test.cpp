// End to end in one process: objects packed and modulated by the library,
// received by ox_rx, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ox_rx/receiver.h"
#include "signal_source.h"

namespace oxrx::test {
namespace {

std::string text(const Object &o) { return std::string(o.data.begin(), o.data.end()); }

TEST(Receive, MessageThroughTheFramePath)
{
    const std::string message = "Hello from the air, 0123456789";
    std::vector<float> x = transmit(Source{.text = message, .fileName = {}, .frames = 2});
    ASSERT_FALSE(x.empty());
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.objects[0].kind, Object::Kind::Message);
    EXPECT_EQ(text(r.objects[0]), message);
}

}  // namespace
}  // namespace oxrx::test
