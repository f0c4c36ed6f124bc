/* A C program that uses the library through its installed package. */
#include <ox/ox.h>

int main(void)
{
    bvec v;
    bvec_init(&v);
    bvec_set_length(&v, 4);
    int ok = bvec_length(&v) == 4 && calculateContainerLength(5) == 18;
    bvec_free(&v);
    return ok ? 0 : 1;
}
