// The state one frame or symbol hands on to the next, kept aside while the
// frame is made: committed when the frame is complete, rolled back when the
// scope ends without a commit, so that a failed frame leaves the
// transmitter as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ox/modem.h"
#include "ox/oxtx.h"
#include "ox/support.h"

namespace ox::tx {

// Covers headerFlags, the window (tail and continuation), the interpolator,
// the transmit filter's delay line and, when the path has one, the music
// filter's delay line. A symbol also keeps its grid row, which modulation
// scrambles and weights in place.
class SignalSnapshot {
public:
    // musicState: the music filter's delay line (OX_MUSIC_FILTER_TAPS
    // samples), or null when the path mixes no music.
    SignalSnapshot(OxTx *tx, int16_t *musicState) : tx_(tx), musicState_(musicState)
    {
        headerFlags_ = tx->headerFlags;
        interpolator_ = tx->interpolator;
        copy(firState_, tx->firState, sizeof firState_);
        copy(windowTail_, tx->windowTail, sizeof windowTail_);
        copy(windowContinuation_, tx->windowContinuation, sizeof windowContinuation_);
        if (musicState_ != nullptr) {
            copy(music_, musicState_, sizeof music_);
        }
    }
    ~SignalSnapshot()
    {
        if (!committed_) {
            rollBack();
        }
    }
    SignalSnapshot(const SignalSnapshot &) = delete;
    SignalSnapshot &operator=(const SignalSnapshot &) = delete;

    // Also keeps row `symbol` of the state's frame grid (35 x 365).
    void keepGridRow(int symbol)
    {
        const cmat16 &grid = tx_->frameGrid;
        gridRow_ = symbol;
        for (int c = 0; c < OX_CARRIERS; ++c) {
            row_[c] = grid.data[symbol + c * grid.rows];
        }
    }

    // The frame is complete: its state stays.
    void commit() { committed_ = true; }

private:
    static void copy(void *to, const void *from, std::size_t bytes) { ox_copy_memory(to, from, static_cast<int>(bytes)); }

    void rollBack()
    {
        tx_->headerFlags = headerFlags_;
        tx_->interpolator = interpolator_;
        copy(tx_->firState, firState_, sizeof firState_);
        copy(tx_->windowTail, windowTail_, sizeof windowTail_);
        copy(tx_->windowContinuation, windowContinuation_, sizeof windowContinuation_);
        if (musicState_ != nullptr) {
            copy(musicState_, music_, sizeof music_);
        }
        if (gridRow_ >= 0) {
            cmat16 &grid = tx_->frameGrid;
            for (int c = 0; c < OX_CARRIERS; ++c) {
                grid.data[gridRow_ + c * grid.rows] = row_[c];
            }
        }
    }

    OxTx *tx_;
    int16_t *musicState_;
    bool committed_ = false;
    uint8_t headerFlags_;
    InterpolatorState interpolator_;
    int16_t firState_[OX_FIR_TAPS];
    int16_t windowTail_[OX_WINDOW_LENGTH];
    int16_t windowContinuation_[OX_WINDOW_LENGTH];
    int16_t music_[OX_MUSIC_FILTER_TAPS];
    int gridRow_ = -1;
    cplx16 row_[OX_CARRIERS];
};

}  // namespace ox::tx
