// Test-only JNI library: calls set_event from native threads the JVM does
// not know (one, or several at once), and from a Java thread, and reports
// whether each thread's attachment is as it was before. It also marks, for
// ThreadSanitizer, the orderings of Thread.start and Thread.join.
#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <vector>

#include "ox/bridge.h"

namespace {

JavaVM *vm = nullptr;

// Under ThreadSanitizer the JVM's own synchronisation is not seen (the
// suppressions make it ignore everything libjvm does), so what Thread.start
// and Thread.join order is marked here: the starting thread releases into
// started and each started thread acquires it; each ending thread releases
// into ended and the joining thread acquires it. The started threads never
// acquire from each other.
std::atomic<int> started{0};
std::atomic<int> ended{0};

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

JNIEXPORT void JNICALL Java_com_quenrix_ox_Services_EventProbe_beforeStart(JNIEnv *, jclass)
{
    started.fetch_add(1, std::memory_order_release);
}

JNIEXPORT void JNICALL Java_com_quenrix_ox_Services_EventProbe_afterStart(JNIEnv *, jclass)
{
    (void)started.load(std::memory_order_acquire);
}

JNIEXPORT void JNICALL Java_com_quenrix_ox_Services_EventProbe_beforeEnd(JNIEnv *, jclass)
{
    ended.fetch_add(1, std::memory_order_release);
}

JNIEXPORT void JNICALL Java_com_quenrix_ox_Services_EventProbe_afterJoin(JNIEnv *, jclass)
{
    (void)ended.load(std::memory_order_acquire);
}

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

// Starts all the threads before joining any, so that their sends overlap;
// thread i sends code + i. Returns how many sent (set_event returned
// JNI_OK) and were detached afterwards, or -1000 when a thread could not
// be started.
JNIEXPORT jint JNICALL Java_com_quenrix_ox_Services_EventProbe_sendFromNativeThreads(JNIEnv *, jclass, jint threads,
                                                                                   jint code)
{
    std::vector<Job> jobs(static_cast<size_t>(threads > 0 ? threads : 0));
    std::vector<pthread_t> ids(jobs.size());
    size_t started = 0;
    for (; started < jobs.size(); ++started) {
        jobs[started] = Job{code + static_cast<int>(started), -1000};
        if (pthread_create(&ids[started], nullptr, &sendFromThread, &jobs[started]) != 0) {
            break;
        }
    }
    for (size_t i = 0; i < started; ++i) {
        pthread_join(ids[i], nullptr);
    }
    if (started < jobs.size()) {
        return -1000;
    }
    jint fine = 0;
    for (const Job &job : jobs) {
        fine += job.result == 1 ? 1 : 0;
    }
    return fine;
}

// From `threads` new native threads at once, each sending code + i `rounds`
// times: how many of all the sends returned JNI_OK (sent, or nothing to send
// to), or -1000 when a thread could not be started.
JNIEXPORT jint JNICALL Java_com_quenrix_ox_Services_EventProbe_sendRepeatedlyFromNativeThreads(JNIEnv *, jclass,
                                                                                             jint threads,
                                                                                             jint rounds, jint code)
{
    struct Sender {
        int code;
        int rounds;
        int fine;
    };
    std::vector<Sender> senders(static_cast<size_t>(threads > 0 ? threads : 0));
    std::vector<pthread_t> ids(senders.size());
    size_t started = 0;
    for (; started < senders.size(); ++started) {
        senders[started] = Sender{code + static_cast<int>(started), rounds, 0};
        auto body = [](void *arg) -> void * {
            auto *sender = static_cast<Sender *>(arg);
            for (int i = 0; i < sender->rounds; ++i) {
                sender->fine += set_event(sender->code) == JNI_OK ? 1 : 0;
            }
            return nullptr;
        };
        if (pthread_create(&ids[started], nullptr, body, &senders[started]) != 0) {
            break;
        }
    }
    for (size_t i = 0; i < started; ++i) {
        pthread_join(ids[i], nullptr);
    }
    if (started < senders.size()) {
        return -1000;
    }
    jint fine = 0;
    for (const Sender &sender : senders) {
        fine += sender.fine;
    }
    return fine;
}

JNIEXPORT jint JNICALL Java_com_quenrix_ox_Services_EventProbe_sendOnThisThread(JNIEnv *, jclass, jint code)
{
    const int rc = set_event(code);
    return rc * 10 + (attached() ? 1 : 0);
}

}  // extern "C"
