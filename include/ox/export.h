/**
 * @file ox/export.h
 * @brief Export and linkage macros shared by every public header of libox_tx.
 * @ingroup umbrella
 *
 * @def OX_API
 * Marks a name exported from libox_tx.so: default visibility while the
 * library itself is built (OX_BUILDING_LIBRARY), nothing for its users.
 * @ingroup umbrella
 *
 * @def OX_BEGIN_DECLS
 * Opens a block of C declarations (extern "C" under C++, nothing in C).
 * @ingroup umbrella
 *
 * @def OX_END_DECLS
 * Closes the block OX_BEGIN_DECLS opened.
 * @ingroup umbrella
 */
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
