// The key of a passphrase, derived as the transmitter derives it (the
// first seeded digest whose eight words are pairwise different) but with
// the digest's seeded start drawn from the receiver's own generator: the
// library's derivation reseeds the process-wide one.
#pragma once

#include <cstdint>
#include <string>

namespace oxrx::detail {

// True with the OX_KEY_BYTES bytes of the key in key; false when no key can
// be derived (an empty passphrase, or no seed gives a valid key).
bool passphraseKey(const std::string &passphrase, uint8_t *key);

}  // namespace oxrx::detail
