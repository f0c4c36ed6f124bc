// Keys from a passphrase or a key file: the first digest, started from one
// of our seeds in order, whose eight words are pairwise different.

#include <array>
#include <cstdint>
#include <cstring>

#include "ox/crypto.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "support/bytes.h"
#include "support/wipe.h"

namespace {

constexpr std::array<uint32_t, 64> kKeySeeds = OX_KEY_SEEDS;
// The last seed of the table is never drawn on: a derivation tries 63.
constexpr int kSeedsTried = 63;

void keyWords(const uint8_t *bytes, uint32_t words[8])
{
    for (int i = 0; i < 8; ++i) {
        words[i] = ox::load32le(bytes + 4 * i);
    }
}

}  // namespace

extern "C" {

int gost_validate_key(const uint32_t *key)
{
    if (key == nullptr) {
        return 0;
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            if (key[i] == key[j]) {
                return 0;
            }
        }
    }
    return 1;
}

int gost_genkey(const uint8_t *passphrase, int length, uint8_t *key)
{
    if (passphrase == nullptr || key == nullptr || length <= 0) {
        return 0;
    }
    ShaContext ctx;
    uint8_t digest[OX_KEY_BYTES];
    uint32_t words[8];
    ox::WipeOnExit wipeCtx(ctx);
    ox::WipeOnExit wipeDigest(digest);
    ox::WipeOnExit wipeWords(words);
    for (int i = 0; i < kSeedsTried; ++i) {
        sha_init_random(&ctx, kKeySeeds[i]);
        sha_process(&ctx, passphrase, length);
        sha_done(&ctx, digest);
        keyWords(digest, words);
        if (gost_validate_key(words) == 1) {
            std::memcpy(key, digest, OX_KEY_BYTES);
            return 1;
        }
    }
    return 0;
}

// Failures return 0 without a log line: the file's name and size say
// something about the key.
int gost_genkey_file(const char *path, uint8_t *key)
{
    if (path == nullptr || key == nullptr) {
        return 0;
    }
    FILE *file = ox_fopen(nullptr, path, 0);
    if (file == nullptr) {
        return 0;
    }
    const int size = ox_get_file_size(file);
    if (size < 1 || size > OX_MAX_KEY_FILE) {
        ox_fclose(file);
        return 0;
    }
    auto *contents = static_cast<uint8_t *>(ox_allocate_memory(size));
    if (contents == nullptr) {
        ox_fclose(file);
        return 0;
    }
    const int read = ox_fread(file, contents, size);
    ox_fclose(file);
    const int result = read == size ? gost_genkey(contents, size, key) : 0;
    ox::secureWipe(contents, static_cast<size_t>(size));
    ox_free_memory(contents);
    return result;
}

}  // extern "C"
