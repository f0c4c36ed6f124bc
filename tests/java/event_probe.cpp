// Test-only JNI library: calls set_event from a native thread the JVM does
// not know, and from a Java thread, and reports whether each thread's
// attachment is as it was before.
#include <jni.h>
#include <pthread.h>

#include "ox/bridge.h"

namespace {

JavaVM *vm = nullptr;

struct Job {
    int code;
    int result;
};

bool attached()
{
    JNIEnv *env = nullptr;
    return vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) == JNI_OK;
}

void *sendFromThread(void *arg)
{
    auto *job = static_cast<Job *>(arg);
    const int rc = set_event(job->code);
    job->result = rc * 10 + (attached() ? 0 : 1);
    return nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *machine, void *)
{
    vm = machine;
    return JNI_VERSION_1_6;
}

JNIEXPORT jint JNICALL Java_com_quenrix_ox_Services_EventProbe_sendFromNativeThread(JNIEnv *, jclass, jint code)
{
    Job job{code, -1000};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &sendFromThread, &job) != 0) {
        return -1000;
    }
    pthread_join(thread, nullptr);
    return job.result;
}

JNIEXPORT jint JNICALL Java_com_quenrix_ox_Services_EventProbe_sendOnThisThread(JNIEnv *, jclass, jint code)
{
    const int rc = set_event(code);
    return rc * 10 + (attached() ? 1 : 0);
}

}  // extern "C"
