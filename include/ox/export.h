/* Export and linkage macros shared by every public header of libox_tx. */
#ifndef OX_EXPORT_H
#define OX_EXPORT_H

#if defined(OX_BUILDING_LIBRARY)
#define OX_API __attribute__((visibility("default")))
#else
#define OX_API
#endif

#ifdef __cplusplus
#define OX_BEGIN_DECLS extern "C" {
#define OX_END_DECLS }
#else
#define OX_BEGIN_DECLS
#define OX_END_DECLS
#endif

#endif
