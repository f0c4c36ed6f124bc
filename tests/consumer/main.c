/* A C program that uses the library through its package (CMake or
 * pkg-config). Given a version as its argument, it also checks that the
 * header it was built with carries that version. */
#include <ox/ox.h>

#include <string.h>

int main(int argc, char **argv)
{
    bvec v;
    bvec_init(&v);
    bvec_set_length(&v, 4);
    int ok = bvec_length(&v) == 4 && calculateContainerLength(5) == 18;
    bvec_free(&v);
    if (argc > 1 && strcmp(argv[1], OX_VERSION) != 0) {
        ok = 0;
    }
    return ok ? 0 : 1;
}
