/* libox_tx host bridge: the process-wide transmitter session that prepares
 * one transmission, pumps its frames through a worker thread and reports
 * events to the host.
 *
 * A C host (the oxtx tool, a test) drives the session through the OxSession_
 * functions; a Java host through the JNI entry points of its class
 * com.quenrix.ox.Services.Transmitter, which are a thin layer over the same
 * session. The JNI names need jni.h: they are declared here only when jni.h
 * was included before this header, so a C host without a JDK still compiles.
 *
 * There is one session per process. The host calls these functions one at a
 * time (from any of its threads); the session's own worker thread computes
 * the next frame while the host plays the previous one.
 */
#ifndef OX_BRIDGE_H
#define OX_BRIDGE_H

#include <stdint.h>

#include "ox/export.h"

OX_BEGIN_DECLS

/* Events reported while a transmission is prepared. A failed preparation
 * sends its specific code and then OX_EVENT_FAILED; a successful one sends
 * OX_EVENT_READY alone. */
#define OX_EVENT_PACK_FAILED 200
#define OX_EVENT_COMPRESS_FAILED 201
#define OX_EVENT_ENCRYPT_FAILED 202
#define OX_EVENT_READY 203
#define OX_EVENT_FAILED 204

/* Object kinds: 1 is a file (the object is its path); every other kind is a
 * message, sent with the message type of its kind (2 -> 3, 4 -> 8, 5 -> 9,
 * 6 -> 10, any other -> 2). */
#define OX_KIND_FILE 1

/* The music path of the masked mode, terminator included, fits this buffer;
 * a longer path is refused. */
#define OX_MUSIC_PATH_SIZE 256

/* Largest pull, in bytes (about twelve seconds of audio). */
#define OX_MAX_PULL_BYTES (1 << 20)

/* Receives an event code, on the thread that called OxSession_init, before
 * OxSession_init returns. */
typedef void (*OxEventCallback)(void *user, int code);

/* Prepares a transmission of one object and starts the frame pump.
 * kind: OX_KIND_FILE or a message kind. object: the file's path (zero-
 * terminated) or the message bytes; objectLength: the number of message bytes,
 * or -1 to take strlen(object). pullBytes: bytes per pull, 1 to
 * OX_MAX_PULL_BYTES. musicPath: the masked mode's music file, may be NULL.
 * events: receives the events of this call (NULL: none).
 * Returns 1 when the transmission runs, 0 otherwise (refused while another
 * transmission runs; call OxSession_destroy in every case). */
OX_API int OxSession_init(int kind, const char *object, int32_t objectLength, int32_t pullBytes,
                          const char *musicPath, OxEventCallback events, void *user);

/* Copies the next pullBytes bytes of the signal (16-bit samples in native
 * order) into out, which holds capacity bytes. Waits when the worker has not
 * finished the frame the stream needs. Returns 1, or 0 with nothing taken
 * from the stream (no transmission, a buffer shorter than pullBytes, the
 * worker gone); out is never written past capacity bytes. */
OX_API int OxSession_pull(uint8_t *out, int32_t capacity);

/* Stops the worker and releases everything the last OxSession_init took,
 * the stored passphrase included. Nothing happens without a session. */
OX_API void OxSession_destroy(void);

/* Switches for the next OxSession_init; each returns the new setting. */
OX_API int OxSession_enableCompression(int on);
OX_API int OxSession_enableEncryption(int on);

/* Stores a copy of the passphrase's length bytes, or of strlen(bytes) with
 * length -1 (the previous copy is wiped and freed); NULL changes nothing. */
OX_API void OxSession_setPassphrase(const char *bytes, int32_t length);

/* While a transmission runs, whether its container is encrypted; otherwise
 * whether encryption is switched on. */
OX_API int OxSession_isObjectEncrypted(void);

/* The masked mode's music path, level and volume, and its switch. They are
 * stored only: the frame path does not use them yet. */
OX_API void OxSession_setPsychoParams(const char *musicPath, int level, int volume);
OX_API void OxSession_enableMasking(int on);

/* Bits per coded stream (K) of the running transmission, or 0. */
OX_API int32_t OxSession_containerBits(void);

/* The attaching event sender, for native threads that the host did not start
 * (see the JNI layer): sends code to the host's eventHandlerStatic. 0 when
 * no transmission was prepared or no virtual machine is known. */
OX_API int set_event(int code);

#if defined(JNI_VERSION_1_6)
/* Sends code to env's thread's host object obj (a local reference). */
OX_API int set_event_same_thread(int code, JNIEnv *env, jobject obj);

OX_API jint JNI_OnLoad(JavaVM *vm, void *reserved);
OX_API void JNI_OnUnload(JavaVM *vm, void *reserved);
OX_API jint Java_com_quenrix_ox_Services_Transmitter_txInit(JNIEnv *env, jobject obj, jint kind, jstring object,
                                                             jint pullBytes, jstring musicPath);
OX_API jint Java_com_quenrix_ox_Services_Transmitter_txGetFrame(JNIEnv *env, jobject obj, jbyteArray out);
OX_API void Java_com_quenrix_ox_Services_Transmitter_txDestroy(JNIEnv *env, jobject obj);
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableCompression(JNIEnv *env, jobject obj,
                                                                              jboolean on);
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableEncryption(JNIEnv *env, jobject obj, jboolean on);
OX_API void Java_com_quenrix_ox_Services_Transmitter_txSetPassphrase(JNIEnv *env, jobject obj, jstring passphrase);
OX_API jboolean Java_com_quenrix_ox_Services_Transmitter_txIsObjectEncrypted(JNIEnv *env, jobject obj);
OX_API void Java_com_quenrix_ox_Services_Transmitter_txSetPsychoParams(JNIEnv *env, jobject obj, jstring musicPath,
                                                                        jint level, jint volume);
OX_API void Java_com_quenrix_ox_Services_Transmitter_txEnableMasking(JNIEnv *env, jobject obj, jboolean on);
#endif

OX_END_DECLS

#endif
