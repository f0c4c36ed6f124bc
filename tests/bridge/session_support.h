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
#include "ox/frame.h"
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
// encoding on a state of its own, `frames` frames generated one after
// another. They are all made up front: the engine lets one thread generate
// at a time (it draws from the process-wide generator), so the reference
// must not run beside a session's worker.
class ReferenceStream {
public:
    ReferenceStream(const std::string &text, bool compress, int frames)
    {
        OxTx tx;
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        int length = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()),
                                 2, &container, OX_PACK_PLAIN);
        if (compress && length > 0) {
            length = compressContainer(&container, length, 9, 0);
        }
        ok_ = length > 0 && OxTx_encodeContainer(&tx, &container, length) > 0;
        bvec_free(&container);
        vec16 frame;
        vec16_init(&frame);
        for (int f = 0; ok_ && f < frames; ++f) {
            OxTx_getFrame_fxp(&tx, &frame);
            samples_.insert(samples_.end(), frame.data, frame.data + frame.length);
        }
        vec16_free(&frame);
        OxTx_close(&tx);
    }

    bool ok() const { return ok_; }
    int64_t size() const { return 2 * static_cast<int64_t>(samples_.size()); }

    // The stream's bytes (native order) from byte position pos on; null when
    // fewer than n of them were generated.
    const uint8_t *bytes(int64_t pos, int64_t n) const
    {
        if (pos < 0 || pos + n > size()) {
            return nullptr;
        }
        return reinterpret_cast<const uint8_t *>(samples_.data()) + pos;
    }

private:
    std::vector<int16_t> samples_;
    bool ok_ = false;
};

}  // namespace ox::test
