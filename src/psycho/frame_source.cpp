// The masked frame source: the music buffer, the mask and the masked frame
// tied together, one frame of music consumed per frame of output.
#include <cstdint>

#include "ox/oxtx.h"
#include "ox/psycho.h"
#include "psycho/music_source.h"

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
    MusicSource &m = ox::psycho::musicSource();
    if (psychoInitialized() == 0) {
        OxTx_getFrame_fxp(tx, out);
        return out->length;
    }
    refreshBuffer();
    ox::psycho::psychoParams().music = m.samples.data + m.readPos;
    const int r = getBlock(tx, out, &ox::psycho::psychoParams(), static_cast<int>(m.volume), m.filterState);
    m.readPos += static_cast<uint32_t>(r);
    return r;
}

}  // extern "C"
