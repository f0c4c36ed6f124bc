// Test-only JNI library with a data race on purpose, for the ThreadSanitizer
// build. The JVM suites run there with suppressions for the races inside the
// (uninstrumented) JVM; a race in native code called from Java threads must
// still be reported, or the suppressions would hide ours too.
#include <jni.h>

#include <atomic>

namespace {

long counter = 0;  // unguarded on purpose
// Relaxed, so that meeting here orders nothing: both threads then bump the
// counter at the same time.
std::atomic<int> arrived{0};

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_quenrix_ox_testing_RaceCanary_bump(JNIEnv *, jclass, jint times)
{
    arrived.fetch_add(1, std::memory_order_relaxed);
    while (arrived.load(std::memory_order_relaxed) < 2) {
    }
    for (jint i = 0; i < times; ++i) {
        counter = counter + 1;
    }
    return counter;
}
