// Key derivation for the capsule's envelope (see key.h).
#include "key.h"

#include <array>

#include "generator.h"
#include "ox/crypto.h"
#include "ox/protocol.h"
#include "wipe.h"

namespace oxrx::detail {

bool passphraseKey(const std::string &passphrase, uint8_t *key)
{
    if (passphrase.empty() || key == nullptr) {
        return false;
    }
    static constexpr std::array<uint32_t, 64> kSeeds = OX_KEY_SEEDS;
    constexpr int kTried = 63;  // the table's last seed is never drawn on
    ShaContext ctx{};
    std::array<uint8_t, OX_KEY_BYTES> digest{};
    std::array<uint32_t, 8> words{};
    bool ok = false;
    for (int i = 0; i < kTried && !ok; ++i) {
        // The seeded start: word j from draws 2j and 2j + 1.
        Generator gen(kSeeds[static_cast<std::size_t>(i)]);
        ctx.bitCount = 0;
        ctx.bufferUsed = 0;
        for (uint32_t &w : ctx.state) {
            const uint32_t high = gen.int31();
            const uint32_t low = gen.int31();
            w = (high << 16) | (low & 0xFFFFu);
        }
        sha_process(&ctx, reinterpret_cast<const uint8_t *>(passphrase.data()), static_cast<int>(passphrase.size()));
        sha_done(&ctx, digest.data());
        for (int j = 0; j < 8; ++j) {
            const uint8_t *b = &digest[static_cast<std::size_t>(4 * j)];
            words[static_cast<std::size_t>(j)] =
                b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
        }
        if (gost_validate_key(words.data()) == 1) {
            for (std::size_t j = 0; j < digest.size(); ++j) {
                key[j] = digest[j];
            }
            ok = true;
        }
    }
    wipe(&ctx, sizeof ctx);
    wipe(digest.data(), digest.size());
    wipe(words.data(), sizeof words);
    return ok;
}

}  // namespace oxrx::detail
