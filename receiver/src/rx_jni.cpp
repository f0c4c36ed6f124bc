// The JNI entry points of com.quenrix.ox.Services.Receiver: a thin layer
// over the C interface of ox/rx.h. Each Java instance owns one native
// receiver, whose address lives in the instance's long field nativeHandle
// (0: none). Events go to the instance's onEvent(int, int), on the thread
// that pushes.
//
// Misuse is answered with an error, never a crash: no receiver, a second
// init, null or short arrays. While a push runs (onEvent is called from
// inside it), the same instance refuses another push, a take and a new
// passphrase, and a destroy waits until the push returns.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ox/rx.h"
#include "rx_internal.h"
#include "wipe.h"

namespace {

constexpr const char *kHandleField = "nativeHandle";
constexpr const char *kEventMethod = "onEvent";
constexpr jsize kPushStep = 4096;

struct Native {
    OxRx *rx = nullptr;
    // The pushing call's environment and object, while a push runs.
    JNIEnv *env = nullptr;
    jobject obj = nullptr;
    jmethodID onEvent = nullptr;
    bool pushing = false;
    bool destroyAfterPush = false;
    // The last object taken.
    int32_t lastKind = -1;
    std::string lastName;
    bool hasLast = false;
};

void clearPendingException(JNIEnv *env)
{
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

jfieldID handleField(JNIEnv *env, jobject obj)
{
    jclass cls = env->GetObjectClass(obj);
    if (cls == nullptr) {
        clearPendingException(env);
        return nullptr;
    }
    jfieldID id = env->GetFieldID(cls, kHandleField, "J");
    if (id == nullptr) {
        clearPendingException(env);
    }
    env->DeleteLocalRef(cls);
    return id;
}

Native *native(JNIEnv *env, jobject obj)
{
    jfieldID id = handleField(env, obj);
    if (id == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Native *>(static_cast<intptr_t>(env->GetLongField(obj, id)));
}

void setNative(JNIEnv *env, jobject obj, Native *n)
{
    jfieldID id = handleField(env, obj);
    if (id != nullptr) {
        env->SetLongField(obj, id, static_cast<jlong>(reinterpret_cast<intptr_t>(n)));
    }
}

void destroy(Native *n)
{
    OxRx_close(n->rx);
    delete n;
}

void sendEvent(void *user, int32_t event, int32_t value)
{
    auto *n = static_cast<Native *>(user);
    if (n->env == nullptr || n->onEvent == nullptr) {
        return;
    }
    n->env->CallVoidMethod(n->obj, n->onEvent, static_cast<jint>(event), static_cast<jint>(value));
    // An exception thrown by the host's handler ends with the handler.
    clearPendingException(n->env);
}

// Modified UTF-8 is not what a transmitted name holds; the name is decoded
// as UTF-8 here, every malformed byte becoming U+FFFD.
std::vector<jchar> utf16(const std::string &s)
{
    std::vector<jchar> out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        std::size_t extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        }
        if (extra > 0) {
            bool ok = i + extra < n;
            for (std::size_t k = 1; ok && k <= extra; ++k) {
                ok = (p[i + k] & 0xC0) == 0x80;
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            if (ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                len = extra + 1;
            } else {
                cp = 0xFFFD;
            }
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<jchar>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<jchar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<jchar>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

extern "C" {

// Present so that the virtual machine, looking JNI_OnLoad up through this
// library, does not reach libox_tx's.
OX_RX_API jint JNI_OnLoad(JavaVM *, void *) { return JNI_VERSION_1_6; }

OX_RX_API void JNI_OnUnload(JavaVM *, void *) {}

OX_RX_API jint Java_com_quenrix_ox_Services_Receiver_rxInit(JNIEnv *env, jobject obj, jint sampleRate)
{
    if (handleField(env, obj) == nullptr || native(env, obj) != nullptr || !oxrx::api::rateSupported(sampleRate)) {
        return OX_RX_ERROR_ARGUMENT;
    }
    auto *n = new (std::nothrow) Native;
    if (n == nullptr) {
        return OX_RX_ERROR_NO_MEMORY;
    }
    n->rx = OxRx_open(sampleRate);
    if (n->rx == nullptr) {
        delete n;
        return OX_RX_ERROR_NO_MEMORY;
    }
    OxRx_setEventCallback(n->rx, &sendEvent, n);
    setNative(env, obj, n);
    return 0;
}

// The bytes are copied into a buffer of our own, handed over and wiped.
OX_RX_API void Java_com_quenrix_ox_Services_Receiver_rxSetPassphrase(JNIEnv *env, jobject obj, jbyteArray passphrase)
{
    Native *n = native(env, obj);
    if (n == nullptr || n->pushing) {
        return;
    }
    if (passphrase == nullptr) {
        OxRx_setPassphrase(n->rx, "", 0);
        return;
    }
    const jsize length = env->GetArrayLength(passphrase);
    auto *buffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (buffer == nullptr) {
        return;
    }
    env->GetByteArrayRegion(passphrase, 0, length, reinterpret_cast<jbyte *>(buffer));
    if (env->ExceptionCheck() == JNI_TRUE) {
        clearPendingException(env);
    } else {
        OxRx_setPassphrase(n->rx, buffer, length);
    }
    oxrx::detail::wipe(buffer, static_cast<std::size_t>(length) + 1);
    std::free(buffer);
}

OX_RX_API jint Java_com_quenrix_ox_Services_Receiver_rxPush(JNIEnv *env, jobject obj, jshortArray pcm, jint count)
{
    Native *n = native(env, obj);
    if (n == nullptr || n->pushing || pcm == nullptr || count < 0 || count > env->GetArrayLength(pcm)) {
        return OX_RX_ERROR_ARGUMENT;
    }
    jclass cls = env->GetObjectClass(obj);
    if (cls == nullptr) {
        clearPendingException(env);
        return OX_RX_ERROR_INTERNAL;
    }
    n->onEvent = env->GetMethodID(cls, kEventMethod, "(II)V");
    clearPendingException(env);
    env->DeleteLocalRef(cls);
    n->env = env;
    n->obj = obj;
    n->pushing = true;

    // Copied a step at a time: the handler may call into the JVM between
    // steps, which a critical region would forbid.
    jshort buffer[kPushStep];
    int32_t result = OxRx_pushPcm16(n->rx, buffer, 0);
    for (jsize done = 0; done < count && result >= 0 && !n->destroyAfterPush;) {
        const jsize step = count - done < kPushStep ? count - done : kPushStep;
        env->GetShortArrayRegion(pcm, done, step, buffer);
        if (env->ExceptionCheck() == JNI_TRUE) {
            clearPendingException(env);
            result = OX_RX_ERROR_ARGUMENT;
            break;
        }
        result = OxRx_pushPcm16(n->rx, buffer, step);
        done += step;
    }

    n->pushing = false;
    n->env = nullptr;
    n->obj = nullptr;
    if (n->destroyAfterPush) {
        destroy(n);
    }
    return result;
}

OX_RX_API jbyteArray Java_com_quenrix_ox_Services_Receiver_rxTakeObject(JNIEnv *env, jobject obj)
{
    Native *n = native(env, obj);
    if (n == nullptr || n->pushing) {
        return nullptr;
    }
    OxRxObject o;
    if (OxRx_takeObject(n->rx, &o) != 1) {
        return nullptr;
    }
    jbyteArray out = env->NewByteArray(o.length);
    if (out == nullptr) {
        clearPendingException(env);
    } else {
        env->SetByteArrayRegion(out, 0, o.length, reinterpret_cast<const jbyte *>(o.data));
        try {
            n->lastName = o.kind == OX_RX_FILE ? o.safeName : "";
            n->lastKind = o.kind;
            n->hasLast = true;
        } catch (...) {
            n->hasLast = false;
        }
    }
    OxRxObject_free(&o);
    return out;
}

OX_RX_API jstring Java_com_quenrix_ox_Services_Receiver_rxObjectName(JNIEnv *env, jobject obj)
{
    Native *n = native(env, obj);
    if (n == nullptr || !n->hasLast) {
        return nullptr;
    }
    try {
        const std::vector<jchar> chars = utf16(n->lastName);
        jstring s = env->NewString(chars.data(), static_cast<jsize>(chars.size()));
        if (s == nullptr) {
            clearPendingException(env);
        }
        return s;
    } catch (...) {
        return nullptr;
    }
}

OX_RX_API jint Java_com_quenrix_ox_Services_Receiver_rxObjectKind(JNIEnv *env, jobject obj)
{
    Native *n = native(env, obj);
    return n == nullptr || !n->hasLast ? -1 : n->lastKind;
}

// The stats in the order of Receiver's STAT_ indices.
OX_RX_API jint Java_com_quenrix_ox_Services_Receiver_rxGetStats(JNIEnv *env, jobject obj, jfloatArray stats)
{
    constexpr jsize kCount = 7;
    Native *n = native(env, obj);
    if (n == nullptr || stats == nullptr || env->GetArrayLength(stats) < kCount) {
        return OX_RX_ERROR_ARGUMENT;
    }
    OxRxStats st{};
    OxRx_getStats(n->rx, &st);
    const jfloat values[kCount] = {static_cast<jfloat>(st.framesSeen), static_cast<jfloat>(st.headersDecoded),
                                   static_cast<jfloat>(st.attempts),   static_cast<jfloat>(st.containers),
                                   st.coverage,                        st.snrDb,
                                   st.clockPpm};
    env->SetFloatArrayRegion(stats, 0, kCount, values);
    return kCount;
}

OX_RX_API void Java_com_quenrix_ox_Services_Receiver_rxDestroy(JNIEnv *env, jobject obj)
{
    Native *n = native(env, obj);
    if (n == nullptr) {
        return;
    }
    setNative(env, obj, nullptr);
    if (n->pushing) {
        n->destroyAfterPush = true;
    } else {
        destroy(n);
    }
}

}  // extern "C"
