/* A minimal C receiver: pushes a raw recording (44.1 kHz mono 16-bit PCM,
 * host byte order) through the streaming receiver in blocks and prints the
 * texts it recovers.
 *
 *     receive IN.raw
 */
#include <ox/rx.h>

#include <stdio.h>
#include <string.h>

/* Pushes samples and prints what is complete; 1 when something was. */
static int push(OxRx *rx, const int16_t *pcm, int32_t count)
{
    int delivered = 0;
    if (OxRx_pushPcm16(rx, pcm, count) > 0) {
        OxRxObject object;
        while (OxRx_takeObject(rx, &object) == 1) {
            if (object.kind == OX_RX_MESSAGE) {
                fwrite(object.data, 1, (size_t)object.length, stdout);
                fputc('\n', stdout);
            } else {
                printf("a file: %s (%d bytes)\n", object.safeName, (int)object.length);
            }
            OxRxObject_free(&object);
            delivered = 1;
        }
    }
    return delivered;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s IN.raw\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 3;
    }
    OxRx *rx = OxRx_open(44100);
    if (rx == NULL) {
        fclose(in);
        return 1;
    }
    int16_t block[4096];
    size_t got;
    int delivered = 0;
    while ((got = fread(block, sizeof block[0], 4096, in)) > 0) {
        delivered |= push(rx, block, (int32_t)got);
    }
    fclose(in);
    /* Two seconds of silence let the last frame through. */
    memset(block, 0, sizeof block);
    for (int i = 0; i < 2 * 44100 / 4096 + 1; ++i) {
        delivered |= push(rx, block, 4096);
    }
    OxRx_close(rx);
    return delivered ? 0 : 1;
}
