// A wipe the compiler cannot remove, for key material and passphrases.
//
// A plain memset before a free or at the end of a scope is a dead store the
// optimiser may drop; stores through a volatile pointer are not, and the
// empty asm with a memory clobber keeps the block "in use" until the stores
// are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ox {

inline void secureWipe(void *block, size_t bytes)
{
    if (block == nullptr) {
        return;
    }
    volatile uint8_t *p = static_cast<volatile uint8_t *>(block);
    for (size_t i = 0; i < bytes; ++i) {
        p[i] = 0;
    }
    __asm__ __volatile__("" : : "r"(block) : "memory");
}

// Wipes an object (a context, a key array) in place.
template <class T>
inline void secureWipe(T &object)
{
    static_assert(!std::is_pointer_v<T>, "wipe the object, not the pointer to it");
    secureWipe(&object, sizeof(T));
}

// Wipes an object when the scope ends, on every path out of it.
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T &object) : object_(object) {}
    ~WipeOnExit() { secureWipe(object_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    T &object_;
};

}  // namespace ox
