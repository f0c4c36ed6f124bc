// The masked frame source: the music source, the mask and the masked frame
// tied together, one frame of music consumed per frame of output.
#include <cstdint>

#include "ox/frame.h"
#include "ox/psycho.h"
#include "psycho/frame_music.h"

extern "C" {

int getBlock(OxTx *tx, vec16 *out, PsychoParams *params, int volume, int16_t *filterState)
{
    if (tx == nullptr || out == nullptr) {
        return 0;
    }
    if (params == nullptr || params->music == nullptr) {
        OxTx_getFrame_fxp(tx, out);
    } else {
        calculateGlobalMask_fxp(params);
        OxTx_getFrameWithMask_fxp(tx, out, params->mask, 1, params->music, params->level, volume, filterState);
    }
    // A frame that could not be made (out empty) consumes no music.
    return out->length == 0 ? 0 : OX_FRAME_LENGTH;
}

int getFrame(OxTx *tx, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return 0;
    }
    ox::psycho::FrameMusic music;
    if (!ox::psycho::takeFrameMusic(&music)) {
        OxTx_getFrame_fxp(tx, out);
        return out->length;
    }
    const int r = getBlock(tx, out, music.params, music.volume, music.filterState);
    ox::psycho::advanceFrameMusic(static_cast<uint32_t>(r));
    return r;
}

}  // extern "C"
