/* A minimal C transmitter: packs a text, encodes it and writes frames of
 * 44.1 kHz mono 16-bit PCM (host byte order) to a file.
 *
 *     send TEXT FRAMES OUT.raw
 */
#include <ox/ox.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 4 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: %s TEXT FRAMES OUT.raw\n", argv[0]);
        return 2;
    }
    const char *text = argv[1];
    const int frames = atoi(argv[2]);

    bvec container;
    bvec_init(&container);
    const int length = packMessage((const uint8_t *)text, (uint32_t)strlen(text), 2, &container, OX_PACK_PLAIN);

    OxTx tx;
    memset(&tx, 0, sizeof tx); /* a host zero-fills the record before opening it */
    OxTx_open(&tx);
    tx.interpolator.ratio = OX_RATIO_ONE; /* 44.1 kHz as is */
    int status = length < 0 || OxTx_encodeContainer(&tx, &container, length) <= 0 ? 1 : 0;

    FILE *out = status == 0 ? fopen(argv[3], "wb") : NULL;
    if (status == 0 && out == NULL) {
        perror(argv[3]);
        status = 3;
    }
    vec16 frame;
    vec16_init(&frame);
    for (int i = 0; status == 0 && i < frames; ++i) {
        OxTx_getFrame_fxp(&tx, &frame); /* one frame each call, 44310 samples */
        if (frame.length != OX_FRAME_LENGTH ||
            fwrite(frame.data, sizeof frame.data[0], (size_t)frame.length, out) != (size_t)frame.length) {
            status = 3;
        }
    }
    if (out != NULL && fclose(out) != 0) {
        status = 3;
    }
    vec16_free(&frame);
    bvec_free(&container);
    OxTx_close(&tx);
    return status;
}
