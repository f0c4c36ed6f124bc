// The process-wide passphrase store.

#include "bridge/passphrase.h"

#include <cstring>

#include "ox/support.h"
#include "support/log.h"
#include "support/wipe.h"

namespace {

// Either bytes is null and length is 0, or bytes owns a block of length + 1 bytes.
struct PassphraseStore {
    uint8_t *bytes = nullptr;  // length bytes and a terminating zero
    int length = 0;
};

PassphraseStore g_passphrase;

}  // namespace

namespace ox::bridge {

bool setPassphrase(const uint8_t *bytes, int length)
{
    // Runs before the checks, so a refused call also leaves nothing stored; bytes must not point
    // into the stored copy, which is gone before the memcpy.
    clearPassphrase();
    // 0x7FFFFFFF is refused because length + 1 would overflow int.
    if (bytes == nullptr || length < 0 || length == 0x7FFFFFFF) {
        return false;
    }
    auto *copy = static_cast<uint8_t *>(ox_allocate_memory(length + 1));
    if (copy == nullptr) {
        ox::log(kLogError, kTagSession, "No memory for the passphrase");
        return false;
    }
    // A length of 0 still stores a one-byte block, so the view is non-null with length 0.
    if (length > 0) {
        std::memcpy(copy, bytes, static_cast<size_t>(length));
    }
    copy[length] = 0;
    g_passphrase.bytes = copy;
    g_passphrase.length = length;
    return true;
}

void clearPassphrase()
{
    if (g_passphrase.bytes != nullptr) {
        secureWipe(g_passphrase.bytes, static_cast<size_t>(g_passphrase.length) + 1);
        ox_free_memory(g_passphrase.bytes);
    }
    // Resetting both fields makes a repeated clear harmless instead of a double free.
    g_passphrase.bytes = nullptr;
    g_passphrase.length = 0;
}

PassphraseView passphrase() { return PassphraseView{g_passphrase.bytes, g_passphrase.length}; }

}  // namespace ox::bridge
