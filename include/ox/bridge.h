/**
 * @file ox/bridge.h
 * @brief The host bridge: the process-wide transmitter session and its JNI
 *        entry points.
 * @ingroup session
 */
/**
 * @defgroup session Transmitter session (ox/bridge.h)
 * @brief One transmission per process, its frames pumped by a worker thread.
 *
 * The process-wide transmitter session prepares one transmission, pumps its
 * frames through a worker thread and reports events to the host. The order
 * of the calls is on the page @ref calls.
 *
 * A C host (the oxtx tool, a test) drives the session through the OxSession_
 * functions; a Java host through the JNI entry points of its class
 * com.quenrix.ox.Services.Transmitter, which are a thin layer over the same
 * session. The JNI names need jni.h: they are declared here only when jni.h
 * was included before this header, so a C host without a JDK still compiles.
 *
 * There is one session per process. The host calls these functions one at a
 * time (from any of its threads); the session's own worker thread computes
 * the next frame while the host plays the previous one. The worker makes
 * frames with the process-wide generator (see @ref coding), so no OxTx
 * record of the host makes frames while a transmission runs. Log lines go
 * under the tag "libox".
 * @{
 */
#ifndef OX_BRIDGE_H
#define OX_BRIDGE_H

#include <stdint.h>

#include "ox/export.h"

OX_BEGIN_DECLS

/** @name Events
 * Reported while a transmission is prepared. A failed preparation sends its
 * specific code and then OX_EVENT_FAILED; a successful one sends
 * OX_EVENT_READY alone.
 * @{ */
#define OX_EVENT_PACK_FAILED 200     /**< the object could not be packed */
#define OX_EVENT_COMPRESS_FAILED 201 /**< compression failed */
#define OX_EVENT_ENCRYPT_FAILED 202  /**< encryption failed (no passphrase, no key) */
#define OX_EVENT_READY 203           /**< the transmission runs */
#define OX_EVENT_FAILED 204          /**< the preparation failed */
/** @} */

/** Object kind of a file (the object is its path). Every other kind is a
 * message, sent with the message type of its kind (2 -> 3, 4 -> 8, 5 -> 9,
 * 6 -> 10, any other -> 2). */
#define OX_KIND_FILE 1

/** The music path of the masked mode, terminator included, fits this buffer;
 * a longer path is refused. */
#define OX_MUSIC_PATH_SIZE 256

/** Largest pull, in bytes (about twelve seconds of audio). */
#define OX_MAX_PULL_BYTES (1 << 20)

/** Receives an event code, on the thread that called OxSession_init(),
 * before OxSession_init() returns.
 * @param user the pointer given to OxSession_init()
 * @param code an OX_EVENT_ code */
typedef void (*OxEventCallback)(void *user, int code);

/** Prepares a transmission of one object and starts the frame pump.
 * @param kind OX_KIND_FILE or a message kind
 * @param object the file's path (zero-terminated; the name sent is its last
 *        component) or the message bytes
 * @param objectLength the number of message bytes, or -1 to take strlen(object)
 * @param pullBytes bytes per pull, 1 to OX_MAX_PULL_BYTES
 * @param musicPath the masked mode's music file, may be NULL (which clears
 *        the stored path); it is stored only, for OxSession_enableMasking().
 *        A path that does not fit OX_MUSIC_PATH_SIZE is refused, logged, and
 *        the previous one stays
 * @param events receives the events of this call (NULL: none)
 * @param user handed to events
 * @return 1 when the transmission runs, 0 otherwise (refused while another
 *         transmission runs; call OxSession_destroy() in every case). A NULL
 *         object or a pull size out of range is refused, logged, before any
 *         event is sent. */
OX_API int OxSession_init(int kind, const char *object, int32_t objectLength, int32_t pullBytes,
                          const char *musicPath, OxEventCallback events, void *user);

/** Copies the next pullBytes bytes of the signal (16-bit samples in native
 * order) into out. Waits when the worker has not finished the frame the
 * stream needs.
 * @param out capacity bytes; never written past them
 * @param capacity bytes of out
 * Each pull moves the stream on by pullBytes / 2 samples (rounded down: an
 * odd size hands the first byte of its last sample again next time).
 * @return 1, or 0 with nothing taken from the stream (no transmission, a
 *         buffer shorter than pullBytes, the worker gone; in the last case
 *         out receives pullBytes zero bytes); logged */
OX_API int OxSession_pull(uint8_t *out, int32_t capacity);

/** Stops the worker and releases everything the last OxSession_init() took,
 * the stored passphrase included. Nothing happens without a session. */
OX_API void OxSession_destroy(void);

/** Compression switch for the next OxSession_init().
 * @param on non-zero: compress
 * @return the new setting */
OX_API int OxSession_enableCompression(int on);
/** Encryption switch for the next OxSession_init() (under the passphrase of
 * OxSession_setPassphrase()).
 * @param on non-zero: encrypt
 * @return the new setting */
OX_API int OxSession_enableEncryption(int on);

/** Stores a copy of the passphrase (the previous copy is wiped and freed).
 * @param bytes the passphrase; NULL changes nothing
 * @param length bytes, or -1 for strlen(bytes) */
OX_API void OxSession_setPassphrase(const char *bytes, int32_t length);

/** Whether the object is (to be) encrypted.
 * @return while a transmission runs, whether its container is encrypted;
 *         otherwise whether encryption is switched on */
OX_API int OxSession_isObjectEncrypted(void);

/** The masked mode's music path, level and volume. The session's own frames
 * do not use them yet (they are plain frames), but the process-wide music
 * source does: level and volume go to setPsychoLevel() and setVolume()
 * (which refuse values out of range), and a new path that fits
 * OX_MUSIC_PATH_SIZE is stored and opened with reinitPsycho().
 * @param musicPath the music file; NULL or the stored path keeps the file
 * @param level psycho level 0..7
 * @param volume music volume 0..10 */
OX_API void OxSession_setPsychoParams(const char *musicPath, int level, int volume);
/** The masked mode's switch. It is stored; the session's frames do not read
 * it yet. Turning it on while a transmission runs reopens the music source
 * with the stored path (reinitPsycho(), level and volume kept).
 * @param on non-zero: masking on */
OX_API void OxSession_enableMasking(int on);

/** Bits per coded stream (K) of the running transmission.
 * @return K, or 0 */
OX_API int32_t OxSession_containerBits(void);

/** The attaching event sender, for native threads that the host did not
 * start (see the JNI layer): sends code to the host's eventHandlerStatic.
 * @param code the event
 * @return 0 (JNI_OK) after sending, and 0 when no transmission was prepared
 *         or no virtual machine is known; a JNI error code when the thread
 *         cannot be attached */
OX_API int set_event(int code);

#if defined(JNI_VERSION_1_6)
/** @name JNI entry points
 * Declared only when jni.h was included first. Each is the thin layer over
 * the OxSession_ call of the same name, for the host class
 * com.quenrix.ox.Services.Transmitter.
 * @{ */
/** Sends code to env's thread's host object obj.
 * @param code the event
 * @param env the calling thread's environment
 * @param obj the host object (a local reference)
 * @return 1 when the handler was called, else 0 (also for NULL) */
OX_API int set_event_same_thread(int code, JNIEnv *env, jobject obj);

/** Records the virtual machine.
 * @param vm the virtual machine
 * @param reserved unused
 * @return JNI_VERSION_1_6 */
OX_API jint JNI_OnLoad(JavaVM *vm, void *reserved);
/** Forgets the virtual machine.
 * @param vm unused
 * @param reserved unused */
OX_API void JNI_OnUnload(JavaVM *vm, void *reserved);
/** OxSession_init() with a string object (its UTF-8 bytes); the events go to
 * the host object's handler on the calling thread.
 * @param env the environment
 * @param obj the host object
 * @param kind as OxSession_init()
 * @param object the path or the message
 * @param pullBytes as OxSession_init()
 * @param musicPath may be null
 * @return as OxSession_init() */
OX_API jint Java_com_quenrix_ox_Services_Transmitter_txInit(JNIEnv *env, jobject obj, jint kind, jstring object,
                                                             jint pullBytes, jstring musicPath);
/** OxSession_pull() into a byte array.
 * @param env the environment
 * @param obj the host object
 * @param out the array (its length is the capacity); null takes nothing
 * @return as OxSession_pull() */
OX_API jint Java_com_quenrix_ox_Services_Transmitter_txGetFrame(JNIEnv *env, jobject obj, jbyteArray out);
/** OxSession_destroy().
 * @param env unused
 * @param obj unused */
OX_API void Java_com_quenrix_ox_Services_Transmitter_txDestroy(JNIEnv *env, jobject obj);
/** OxSession_enableCompression().
 * @param env unused
 * @param obj unused
 * @param on the switch
 * @return the new setting */
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableCompression(JNIEnv *env, jobject obj,
                                                                              jboolean on);
/** OxSession_enableEncryption().
 * @param env unused
 * @param obj unused
 * @param on the switch
 * @return the new setting */
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableEncryption(JNIEnv *env, jobject obj, jboolean on);
/** OxSession_setPassphrase() with the string's UTF-8 bytes.
 * @param env the environment
 * @param obj unused
 * @param passphrase the passphrase; null changes nothing */
OX_API void Java_com_quenrix_ox_Services_Transmitter_txSetPassphrase(JNIEnv *env, jobject obj, jstring passphrase);
/** OxSession_isObjectEncrypted().
 * @param env unused
 * @param obj unused
 * @return as OxSession_isObjectEncrypted() */
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txIsObjectEncrypted(JNIEnv *env, jobject obj);
/** OxSession_setPsychoParams().
 * @param env the environment
 * @param obj unused
 * @param musicPath the music file
 * @param level psycho level
 * @param volume music volume */
OX_API void Java_com_quenrix_ox_Services_Transmitter_txSetPsychoParams(JNIEnv *env, jobject obj, jstring musicPath,
                                                                        jint level, jint volume);
/** OxSession_enableMasking().
 * @param env unused
 * @param obj unused
 * @param on the switch */
OX_API void Java_com_quenrix_ox_Services_Transmitter_txEnableMasking(JNIEnv *env, jobject obj, jboolean on);
/** @} */
#endif

/** @} */

OX_END_DECLS

#endif
