/* A C program that uses the receiver library through its package (CMake or
 * pkg-config). Given a version as its argument, it also checks that the
 * header it was built with, and the library loaded, carry that version. */
#include <ox/rx.h>

#include <string.h>

int main(int argc, char **argv)
{
    int ok = OxRx_open(7999) == NULL && strcmp(OxRx_version(), OX_RX_VERSION) == 0;
    OxRx *rx = OxRx_open(48000);
    int16_t silence[1000];
    memset(silence, 0, sizeof silence);
    OxRxObject object;
    OxRxStats stats;
    ok = ok && rx != NULL && OxRx_pushPcm16(rx, silence, 1000) == 0 && OxRx_takeObject(rx, &object) == 0;
    OxRx_getStats(rx, &stats);
    ok = ok && stats.containers == 0;
    OxRx_close(rx);
    if (argc > 1 && strcmp(argv[1], OX_RX_VERSION) != 0) {
        ok = 0;
    }
    return ok ? 0 : 1;
}
