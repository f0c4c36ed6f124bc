/* The umbrella header compiles as C (C11) and the library links from C. */
#include <ox/ox.h>

int ox_c_translation_unit_packs(void);

int ox_c_translation_unit_packs(void)
{
    static const uint8_t text[] = {'H', 'i'};
    bvec container;
    bvec_init(&container);
    int length = packMessage(text, 2u, 2, &container, OX_PACK_PLAIN);
    int ok = length == 7 && bvec_length(&container) == calculateContainerLength(7) &&
             getObjectType(&container) == OX_OBJECT_MESSAGE;
    bvec_free(&container);
    return ok;
}

/* The version macros are plain integers that the preprocessor can compare. */
#if !defined(OX_VERSION) || OX_VERSION_MAJOR < 0 || OX_VERSION_MINOR < 0 || OX_VERSION_PATCH < 0
#error "the version macros are missing"
#endif

const char *ox_c_translation_unit_version(void);

const char *ox_c_translation_unit_version(void) { return OX_VERSION; }
