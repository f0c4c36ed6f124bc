// The receiver's capsule unwrapping on fuzzed capsules: inflate within the
// recorded bound, decipher under a passphrase or none, the envelope, the
// file name made safe.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ox/ox.h"
#include "ox_rx/receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    oxfuzz::Input in(data, size);
    const uint8_t control = in.byte();
    std::vector<uint8_t> capsule(in.rest(), in.rest() + in.left());
    // Half the runs see the capsule still whitened, as a container holds it.
    if ((control & 1) != 0 && !capsule.empty()) {
        derandomizeCapsule(capsule.data(), static_cast<int>(capsule.size()), OX_WHITENING_SEED);
    }
    const std::string passphrase = (control & 2) != 0 ? "correct horse" : "";
    oxrx::Object object;
    std::string problem;
    const oxrx::Status s = oxrx::unwrapCapsule(capsule.data(), capsule.size(), passphrase, &object, &problem);
    if (s == oxrx::Status::Delivered) {
        const std::string safe = oxrx::safeFileName(object.name);
        if (safe.empty() || safe.find('/') != std::string::npos) {
            __builtin_trap();  // a safe name is never empty and never a path
        }
    }
    return 0;
}
