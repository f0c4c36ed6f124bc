// Helpers of the session tests: an event recorder, a fixture that leaves the
// process-wide session as it found it, and the reference stream of frames
// generated directly from a transmitter state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/session.h"
#include "ox/bridge.h"
#include "ox/coding.h"
#include "ox/oxtx.h"
#include "ox/packing.h"

namespace ox::test {

struct EventLog {
    std::vector<int> codes;
    static void record(void *user, int code) { static_cast<EventLog *>(user)->codes.push_back(code); }
};

// Starts every test from the load-time settings and with no stage replaced,
// and destroys whatever the test left running.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override
    {
        if (bridge::pumpStatus().initialised) {
            bridge::destroy();
        }
        restore();
    }
    static void restore()
    {
        bridge::resetStages();
        bridge::enableCompression(true);
        bridge::enableEncryption(false);
    }

    // Starts a text transmission; the events go to events_.
    int start(const std::string &text, int32_t pullBytes, int kind = 0)
    {
        bridge::Request r;
        r.kind = kind;
        r.object = text.c_str();
        r.objectLength = static_cast<int32_t>(text.size());
        r.pullBytes = pullBytes;
        r.events = &EventLog::record;
        r.user = &events_;
        return bridge::init(r);
    }

    EventLog events_;
};

// The signal a session must deliver for a plain text: the same packing and
// encoding on a state of its own, frames generated one after another.
class ReferenceStream {
public:
    ReferenceStream(const std::string &text, bool compress, int messageType = 2)
    {
        std::memset(&tx_, 0, sizeof tx_);
        OxTx_open(&tx_);
        tx_.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        int length = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()),
                                 messageType, &container, OX_PACK_PLAIN);
        if (compress && length > 0) {
            length = compressContainer(&container, length, 9, 0);
        }
        ok_ = length > 0 && OxTx_encodeContainer(&tx_, &container, length) > 0;
        bvec_free(&container);
        vec16_init(&frame_);
    }
    ~ReferenceStream()
    {
        vec16_free(&frame_);
        OxTx_close(&tx_);
    }
    ReferenceStream(const ReferenceStream &) = delete;
    ReferenceStream &operator=(const ReferenceStream &) = delete;

    bool ok() const { return ok_; }

    // The n bytes of the stream from byte position pos on (native order).
    // Positions only grow from call to call, give or take one pull.
    const uint8_t *bytes(int64_t pos, int64_t n)
    {
        const int64_t firstSample = pos / 2;
        const int64_t lastSample = (pos + n + 1) / 2;
        while (base_ + static_cast<int64_t>(samples_.size()) < lastSample) {
            OxTx_getFrame_fxp(&tx_, &frame_);
            samples_.insert(samples_.end(), frame_.data, frame_.data + frame_.length);
        }
        // Drop what lies well behind the reading position.
        const int64_t keepFrom = firstSample - 1;
        if (keepFrom - base_ > 200000) {
            samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - base_));
            base_ = keepFrom;
        }
        return reinterpret_cast<const uint8_t *>(samples_.data()) + (pos - base_ * 2);
    }

private:
    OxTx tx_;
    vec16 frame_;
    std::vector<int16_t> samples_;
    int64_t base_ = 0;  // sample index of samples_[0]
    bool ok_ = false;
};

}  // namespace ox::test
