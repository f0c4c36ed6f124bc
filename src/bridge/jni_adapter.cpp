// The JNI entry points of com.quenrix.ox.Services.Transmitter and the event
// senders: they convert Java values and hand over to the session core.
//
// Strings arrive in the JVM's modified UTF-8 (GetStringUTFChars): a text
// with characters outside the Basic Multilingual Plane travels as surrogate
// pairs, as the host's Java strings hold them.
#include <jni.h>

#include <cstdint>

#include "bridge/session.h"
#include "ox/bridge.h"
#include "support/log.h"
#include "support/wipe.h"

namespace {

using ox::kLogDebug;
using ox::kLogError;
using ox::kTagSession;

constexpr const char *kHandlerName = "eventHandlerStatic";
constexpr const char *kHandlerSignature = "(I)V";

JavaVM *virtualMachine() { return static_cast<JavaVM *>(ox::bridge::virtualMachine()); }

// A Java exception must not stay pending while more JNI calls follow.
void clearPendingException(JNIEnv *env, const char *where)
{
    if (env->ExceptionCheck() == JNI_TRUE) {
        ox::log(kLogError, kTagSession, "%s: Java exception cleared", where);
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

// A Java string as modified UTF-8 for the length of a scope; null when the
// string is null or cannot be read (no exception is left pending).
class Utf {
public:
    Utf(JNIEnv *env, jstring s) : env_(env), s_(s)
    {
        if (s_ != nullptr) {
            chars_ = env_->GetStringUTFChars(s_, nullptr);
            if (chars_ == nullptr) {
                clearPendingException(env_, "GetStringUTFChars");
            }
        }
    }
    ~Utf()
    {
        if (chars_ != nullptr) {
            env_->ReleaseStringUTFChars(s_, chars_);
        }
    }
    Utf(const Utf &) = delete;
    Utf &operator=(const Utf &) = delete;
    const char *get() const { return chars_; }

private:
    JNIEnv *env_;
    jstring s_;
    const char *chars_ = nullptr;
};

struct CallContext {
    JNIEnv *env;
    jobject obj;
};

void sendOnCallingThread(void *user, int code)
{
    const auto *call = static_cast<const CallContext *>(user);
    set_event_same_thread(code, call->env, call->obj);
}

void deleteGlobalRef(void *handle)
{
    JavaVM *vm = virtualMachine();
    JNIEnv *env = nullptr;
    if (vm == nullptr || vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) {
        ox::log(kLogError, kTagSession, "txDestroy: no JNI environment; global ref not deleted");
        return;
    }
    env->DeleteGlobalRef(static_cast<jobject>(handle));
}

ox::bridge::HostHandle takeGlobalRef(void *user)
{
    const auto *call = static_cast<const CallContext *>(user);
    jobject ref = call->env->NewGlobalRef(call->obj);
    if (ref == nullptr) {
        ox::log(kLogError, kTagSession, "Unable to create global ref");
        clearPendingException(call->env, "NewGlobalRef");
        return {};
    }
    return {ref, &deleteGlobalRef};
}

void *localRef(void *handle, void *context)
{
    return static_cast<JNIEnv *>(context)->NewLocalRef(static_cast<jobject>(handle));
}

// Looks eventHandlerStatic up on the object's run-time class (never cached)
// and calls it; false when the class has no such method.
bool callHandler(JNIEnv *env, jobject obj, int code, bool reportMissing)
{
    jclass cls = env->GetObjectClass(obj);
    if (cls == nullptr) {
        clearPendingException(env, "GetObjectClass");
        return false;
    }
    jmethodID method = env->GetStaticMethodID(cls, kHandlerName, kHandlerSignature);
    bool called = false;
    if (method == nullptr) {
        // The failed lookup leaves a NoSuchMethodError pending: not the
        // host's concern, the event is simply dropped.
        env->ExceptionClear();
        if (reportMissing) {
            ox::log(kLogError, kTagSession, "Method not found");
        }
    } else {
        ox::log(kLogDebug, kTagSession, "Calling method... MethodID = %d",
                static_cast<int>(reinterpret_cast<intptr_t>(method)));
        env->CallStaticVoidMethod(cls, method, static_cast<jint>(code));
        clearPendingException(env, kHandlerName);
        called = true;
    }
    env->DeleteLocalRef(cls);
    return called;
}

}  // namespace

extern "C" {

jint JNI_OnLoad(JavaVM *vm, void *)
{
    ox::bridge::setVirtualMachine(vm);
    return JNI_VERSION_1_6;
}

void JNI_OnUnload(JavaVM *, void *) { ox::bridge::setVirtualMachine(nullptr); }

int set_event_same_thread(int code, JNIEnv *env, jobject obj)
{
    if (env == nullptr || obj == nullptr) {
        return 0;
    }
    return callHandler(env, obj, code, false) ? 1 : 0;
}

// Attaches only a thread that is not attached yet, and detaches only what it
// attached: a thread the JVM already knows keeps its attachment. Returns the
// result of detaching (JNI_OK when there was nothing to detach), or the
// error of a failed attachment.
int set_event(int code)
{
    JavaVM *vm = virtualMachine();
    if (ox::bridge::hostHandle() == nullptr || vm == nullptr) {
        return 0;
    }
    JNIEnv *env = nullptr;
    bool attachedHere = false;
    const jint state = vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
    if (state == JNI_EDETACHED) {
        const jint rc = vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr);
        if (rc != JNI_OK || env == nullptr) {
            ox::log(kLogError, kTagSession, "AttachCurrentThread failed!");
            return rc != JNI_OK ? rc : JNI_ERR;
        }
        attachedHere = true;
    } else if (state != JNI_OK) {
        ox::log(kLogError, kTagSession, "AttachCurrentThread failed!");
        return state;
    }
    // A local reference made while the session cannot release the global
    // one: a destroy on another thread meanwhile leaves this call valid.
    auto host = static_cast<jobject>(ox::bridge::pinHost(&localRef, env));
    if (host != nullptr) {
        callHandler(env, host, code, true);
        env->DeleteLocalRef(host);
    }
    return attachedHere ? vm->DetachCurrentThread() : JNI_OK;
}

jint Java_com_quenrix_ox_Services_Transmitter_txInit(JNIEnv *env, jobject obj, jint kind, jstring object,
                                                     jint pullBytes, jstring musicPath)
{
    const Utf music(env, musicPath);
    const Utf text(env, object);
    CallContext call{env, obj};
    ox::bridge::Request request;
    request.kind = kind;
    request.object = text.get();
    request.objectLength = -1;
    request.pullBytes = pullBytes;
    request.musicPath = music.get();
    request.events = &sendOnCallingThread;
    request.user = &call;
    request.takeHost = &takeGlobalRef;
    return ox::bridge::init(request);
}

jint Java_com_quenrix_ox_Services_Transmitter_txGetFrame(JNIEnv *env, jobject, jbyteArray out)
{
    if (out == nullptr) {
        return ox::bridge::pull(nullptr, 0);
    }
    const jsize capacity = env->GetArrayLength(out);
    jbyte *bytes = env->GetByteArrayElements(out, nullptr);
    if (bytes == nullptr) {
        clearPendingException(env, "GetByteArrayElements");
        return 0;
    }
    const int result = ox::bridge::pull(reinterpret_cast<uint8_t *>(bytes), capacity);
    env->ReleaseByteArrayElements(out, bytes, 0);
    return result;
}

void Java_com_quenrix_ox_Services_Transmitter_txDestroy(JNIEnv *, jobject) { ox::bridge::destroy(); }

jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableCompression(JNIEnv *, jobject, jboolean on)
{
    return ox::bridge::enableCompression(on == 1) != 0 ? JNI_TRUE : JNI_FALSE;
}

jboolean Java_com_quenrix_ox_Services_Transmitter_txEnableEncryption(JNIEnv *, jobject, jboolean on)
{
    return ox::bridge::enableEncryption(on == 1) != 0 ? JNI_TRUE : JNI_FALSE;
}

// Read into a buffer of our own, so that the copy can be wiped.
void Java_com_quenrix_ox_Services_Transmitter_txSetPassphrase(JNIEnv *env, jobject, jstring passphrase)
{
    if (passphrase == nullptr) {
        return;
    }
    const jsize chars = env->GetStringLength(passphrase);
    const jsize length = env->GetStringUTFLength(passphrase);
    auto *buffer = static_cast<uint8_t *>(ox_allocate_memory(length + 1));
    if (buffer == nullptr) {
        return;
    }
    env->GetStringUTFRegion(passphrase, 0, chars, reinterpret_cast<char *>(buffer));
    if (env->ExceptionCheck() == JNI_TRUE) {
        clearPendingException(env, "GetStringUTFRegion");
    } else {
        ox::bridge::storePassphrase(buffer, length);
    }
    ox::secureWipe(buffer, static_cast<size_t>(length) + 1);
    ox_free_memory(buffer);
}

jboolean Java_com_quenrix_ox_Services_Transmitter_txIsObjectEncrypted(JNIEnv *, jobject)
{
    return ox::bridge::isObjectEncrypted() ? JNI_TRUE : JNI_FALSE;
}

void Java_com_quenrix_ox_Services_Transmitter_txSetPsychoParams(JNIEnv *env, jobject, jstring musicPath, jint level,
                                                                jint volume)
{
    const Utf music(env, musicPath);
    ox::bridge::setPsychoParams(music.get(), level, volume);
}

void Java_com_quenrix_ox_Services_Transmitter_txEnableMasking(JNIEnv *, jobject, jboolean on)
{
    ox::bridge::enableMasking(on == 1);
}

}  // extern "C"
