// Container encryption under the session's passphrase.

#include <cstdint>

#include "bridge/passphrase.h"
#include "ox/crypto.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "support/wipe.h"

// Besides a missing or empty passphrase and a failed derivation, a container
// that cannot be enciphered (no state, no block, shorter than L, no body)
// fails here, before a key exists: reporting "Encrypted!" for a container
// left in clear would send plaintext as if it were protected.
int encryptContainer(OxTx *tx, bvec *container, int capsuleLength)
{
    ox::log(ox::kLogDebug, ox::kTagSession, "Trying to encrypt...");
    const ox::bridge::PassphraseView pass = ox::bridge::passphrase();
    const bool usable = tx != nullptr && container != nullptr && container->data != nullptr && capsuleLength > 4 &&
                        container->length >= capsuleLength;
    if (!usable || pass.bytes == nullptr || pass.length <= 0) {
        ox::log(ox::kLogError, ox::kTagSession, "Encryption failed");
        return 0;
    }
    uint8_t key[OX_KEY_BYTES];
    ox::WipeOnExit wipeKey(key);
    if (gost_genkey(pass.bytes, pass.length, key) != 1) {
        ox::log(ox::kLogError, ox::kTagSession, "Encryption failed");
        return 0;
    }
    OxTx_encryptContainer(tx, container, capsuleLength, key);
    ox::secureWipe(key);
    ox::log(ox::kLogDebug, ox::kTagSession, "Encrypted!");
    return 1;
}
