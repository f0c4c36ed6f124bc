// The session's passphrase: one process-wide owned copy, kept until it is
// replaced or cleared. The copy is wiped before its block is freed.
#pragma once

#include <cstdint>

namespace ox::bridge {

struct PassphraseView {
    const uint8_t *bytes;  // null when none is stored
    int length;            // bytes, without a terminator
};

// Replaces the stored passphrase with a copy of length bytes (the old copy is
// wiped and freed first). False, with none stored, when bytes is null, the
// length is negative or no memory is available (logged).
bool setPassphrase(const uint8_t *bytes, int length);
// Wipes and frees the stored copy.
void clearPassphrase();
// The stored copy; valid until the next set or clear.
PassphraseView passphrase();

}  // namespace ox::bridge
