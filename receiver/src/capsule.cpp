// Capsule unwrapping: from a capsule whose CRC-32 checked to the object
// inside it: the envelope's decryption and digest, the compressed capsule's
// inflation, the message and file layouts. The CRC only says that the bytes
// are the ones sent; the fields are still checked against the bytes that
// hold them.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <zlib.h>

#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "key.h"
#include "wipe.h"

namespace oxrx {
namespace {

// Little-endian: bytes 10 01 00 (hex) give 16 + 256 = 272. The caller must have checked that the
// bytes exist.
uint32_t read24(const uint8_t *p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }
uint32_t read32(const uint8_t *p) { return read24(p) | (uint32_t{p[3]} << 24); }

Status fail(std::string *problem, Status status, const std::string &why)
{
    if (problem != nullptr) {
        *problem = why;
    }
    return status;
}

// Inflates a zlib stream into exactly `expected` bytes; the recorded length
// is a hard bound, so a stream that would grow past it is refused.
bool inflateExactly(const uint8_t *in, std::size_t inLength, std::size_t expected, std::vector<uint8_t> *out)
{
    // The expected length comes from a 24-bit field, so this allocates at most 16777215 bytes,
    // whatever the stream claims to hold.
    out->assign(expected, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(expected);
    // With Z_FINISH a single call must do it all: a stream too long for the buffer does not reach
    // Z_STREAM_END, and one that ends early fails the total_out comparison.
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

Status unwrapPlain(const std::vector<uint8_t> &c, Object *out, std::string *problem)
{
    const std::size_t L = c.size();
    // The size is tested first because read24() needs bytes 1 to 3. The recorded length counts the
    // whole capsule, its header included.
    if (L < 5 || read24(&c[1]) != L) {
        return fail(problem, Status::CorruptCapsule, "capsule length field does not match its bytes");
    }
    if (c[0] == OX_OBJECT_MESSAGE) {
        out->kind = Object::Kind::Message;
        out->messageType = c[4];
        out->data.assign(c.begin() + 5, c.end());
        return Status::Delivered;
    }
    if (c[0] == OX_OBJECT_FILE) {
        const std::size_t n = c[4];
        // With L = 12 and n = 4 the name takes bytes 5 to 8 and the contents bytes 9 to 11. A name
        // that ends exactly at L is accepted and leaves the contents empty.
        if (5 + n > L) {
            return fail(problem, Status::CorruptCapsule, "file name runs past the capsule");
        }
        out->kind = Object::Kind::File;
        out->name.assign(reinterpret_cast<const char *>(&c[5]), n);
        out->data.assign(c.begin() + static_cast<std::ptrdiff_t>(5 + n), c.end());
        return Status::Delivered;
    }
    return fail(problem, Status::CorruptCapsule, "unknown object type " + std::to_string(c[0]));
}

// A compressed capsule around a message or a file.
Status unwrapCompressed(const std::vector<uint8_t> &c, Object *out, std::string *problem)
{
    const std::size_t N = c.size();
    if (N < OX_COMPRESSED_HEADER_BYTES + 1 || read24(&c[1]) != N) {
        return fail(problem, Status::CorruptCapsule, "compressed capsule length field does not match its bytes");
    }
    const std::size_t unpacked = read24(&c[4]);
    // Five bytes are the least a plain capsule can have: type, three length bytes and byte 4. This
    // also makes inner[0] below valid.
    if (unpacked < 5) {
        return fail(problem, Status::CorruptCapsule, "compressed capsule records an impossible length");
    }
    std::vector<uint8_t> inner;
    if (!inflateExactly(&c[OX_COMPRESSED_HEADER_BYTES], N - OX_COMPRESSED_HEADER_BYTES, unpacked, &inner)) {
        return fail(problem, Status::CorruptCapsule, "compressed capsule does not inflate to its recorded length");
    }
    // Only one layer of compression is accepted, and no envelope inside it, so unwrapping cannot
    // recurse.
    if (inner[0] != OX_OBJECT_MESSAGE && inner[0] != OX_OBJECT_FILE) {
        return fail(problem, Status::CorruptCapsule, "compressed capsule holds object type " + std::to_string(inner[0]));
    }
    // Set before the inner capsule is checked; if that fails, unwrapCapsule() clears the whole
    // object again.
    out->compressed = true;
    return unwrapPlain(inner, out, problem);
}

Status unwrapInner(const std::vector<uint8_t> &c, Object *out, std::string *problem)
{
    return c.size() >= 1 && c[0] == OX_OBJECT_COMPRESSED ? unwrapCompressed(c, out, problem)
                                                           : unwrapPlain(c, out, problem);
}

// Deciphers c in place, so the caller must pass a copy it can lose. The fields at the envelope's
// end are read only after the digest matches, and the inner capsule is then rebuilt in the plain
// layout for unwrapInner().
Status unwrapEnvelope(std::vector<uint8_t> &c, const std::string &passphrase, Object *out, std::string *problem)
{
    const std::size_t E = c.size();
    // Four clear header bytes are followed by whole 8-byte cipher blocks. This comes before the
    // passphrase test, so a malformed envelope is reported as corrupt even when no passphrase was
    // given.
    if (E < OX_ENVELOPE_OVERHEAD + 4 || (E - 4) % 8 != 0 || read24(&c[1]) != E) {
        return fail(problem, Status::CorruptCapsule, "envelope length is not a whole number of blocks");
    }
    if (passphrase.empty()) {
        return fail(problem, Status::NeedPassphrase,
                    "the object is encrypted: give the passphrase with --passphrase-file or OX_PASSPHRASE");
    }
    std::array<uint8_t, OX_KEY_BYTES> key{};
    if (!detail::passphraseKey(passphrase, key.data())) {
        return fail(problem, Status::WrongPassphrase, "no key can be derived from the passphrase");
    }
    GostContext ctx{};
    uint32_t words[8];
    for (int i = 0; i < 8; ++i) {
        words[i] = read32(&key[4 * i]);
    }
    gost_set_key(words, &ctx);
    // The key's two local copies are wiped as soon as the cipher context is set, so the returns
    // further down need not do it.
    detail::wipe(words, sizeof words);
    detail::wipe(key.data(), key.size());
    uint32_t synchro[2] = OX_CONTAINER_SYNCHRO;
    gost_ofb_start(&ctx, synchro);
    // Type and length are in clear, hence the start at 4. E - 4 is a multiple of 8, so the 4-byte
    // steps end exactly at E.
    for (std::size_t at = 4; at + 4 <= E; at += 4) {
        // Output feedback XORs the data with a key stream, so the encrypting call also deciphers.
        const uint32_t w = gost_ofb_encrypt(&ctx, read32(&c[at]));
        for (int b = 0; b < 4; ++b) {
            c[at + b] = static_cast<uint8_t>(w >> (8 * b));
        }
    }
    gost_ofb_stop(&ctx);
    std::array<uint8_t, OX_DIGEST_BYTES> digest{};
    // The digest covers bytes 4 to E - 33.
    sha_memory(&c[4], static_cast<int>(E - 4 - OX_ENVELOPE_DIGEST_BACK), digest.data());
    // This catches wrong passphrases that the one-byte key hash in the frame headers cannot tell
    // apart. The bytes deciphered so far are wiped before the return.
    if (std::memcmp(digest.data(), &c[E - OX_ENVELOPE_DIGEST_BACK], OX_DIGEST_BYTES) != 0) {
        detail::wipe(c.data(), c.size());
        return fail(problem, Status::DigestMismatch, "the envelope digest does not match: wrong passphrase or corrupt data");
    }
    const uint8_t type = c[E - OX_ENVELOPE_TYPE_BACK];
    const uint32_t innerLength = read32(&c[E - OX_ENVELOPE_LENGTH_BACK]);
    // The order matters: at least 5 keeps innerLength - 4 from wrapping below zero, and at most E
    // keeps the cast to int and the copy below in range. The padded length must then give back E
    // exactly.
    if (innerLength < 5 || innerLength > E || static_cast<std::size_t>(get_aligned64_length(static_cast<int>(innerLength - 4))) +
                                                     OX_ENVELOPE_OVERHEAD != E) {
        return fail(problem, Status::CorruptCapsule, "envelope records an inner length that does not fit it");
    }
    if (type != OX_OBJECT_MESSAGE && type != OX_OBJECT_FILE && type != OX_OBJECT_COMPRESSED) {
        return fail(problem, Status::CorruptCapsule, "envelope holds object type " + std::to_string(type));
    }
    // The first four bytes copied are still the envelope's own type and length, so they are
    // overwritten below; the deciphered body already sits at offset 4, where a plain capsule has
    // it.
    std::vector<uint8_t> inner(c.begin(), c.begin() + innerLength);
    detail::wipe(c.data(), c.size());
    inner[0] = type;
    for (int b = 0; b < 3; ++b) {
        // An inner length of 300 is written as 2C 01 00 (hex). Three bytes are enough, because
        // innerLength is at most E, itself a 24-bit value.
        inner[1 + b] = static_cast<uint8_t>(innerLength >> (8 * b));
    }
    out->encrypted = true;
    return unwrapInner(inner, out, problem);
}

}  // namespace

Status unwrapCapsule(const uint8_t *capsule, std::size_t length, const std::string &passphrase, Object *out,
                     std::string *problem)
{
    if (capsule == nullptr || out == nullptr || length < 5) {
        return fail(problem, Status::CorruptCapsule, "capsule too short");
    }
    *out = Object{};
    // A private copy, because the envelope is deciphered in place and the caller's bytes are
    // const.
    std::vector<uint8_t> c(capsule, capsule + length);
    Status s;
    if (c[0] == OX_OBJECT_ENCRYPTED) {
        s = unwrapEnvelope(c, passphrase, out, problem);
    } else {
        s = unwrapInner(c, out, problem);
    }
    // A failure may come after some fields were filled in, such as the encrypted flag, so the
    // caller gets either a complete object or a default one.
    if (s != Status::Delivered) {
        *out = Object{};
    }
    return s;
}

namespace {

// The UTF-8 length of a character that would make a name lie about itself
// on screen: a C1 control or a bidirectional control (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069); 0 for anything else.
std::size_t deceptiveAt(std::string_view s, std::size_t i)
{
    // Positions past the end read as 0, which fits none of the continuation bytes below, so a
    // sequence cut off by the end of the name is not matched.
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned b0 = at(i);
    const unsigned b1 = at(i + 1);
    const unsigned b2 = at(i + 2);
    if (b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
        return 2;
    }
    if (b0 == 0xD8 && b1 == 0x9C) {
        return 2;
    }
    // In UTF-8, E2 80 AE is U+202E: 2 from the first byte, 0 from the second and 2E from the
    // third.
    if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) {
        return 3;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {
        return 3;
    }
    return 0;
}

}  // namespace

std::string safeFileName(std::string_view raw)
{
    std::string name;
    for (std::size_t i = 0; i < raw.size();) {
        if (const std::size_t n = deceptiveAt(raw, i); n > 0) {
            name.push_back('_');
            // The whole sequence is skipped, so a three-byte character leaves a single '_' and no
            // stray continuation bytes.
            i += n;
            continue;
        }
        const char ch = raw[i++];
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; unsigned, other UTF-8 text passes unchanged.
        const auto u = static_cast<unsigned char>(ch);
        const bool bad = u < 0x20 || u == 0x7F || ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' ||
                         ch == '"' || ch == '<' || ch == '>' || ch == '|';
        name.push_back(bad ? '_' : ch);
    }
    // No leading dot (hidden files, "." and ".."), no trailing dots or blanks.
    const std::size_t first = name.find_first_not_of(". ");
    // Separators are already replaced here: "../a/b" has become ".._a_b" and leaves this step as
    // "_a_b".
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    // ".." inside a name is harmless without separators, but never kept.
    std::string safe;
    for (char ch : name) {
        // The earlier dot becomes '_' and the current one is dropped: "a..b" gives "a_b", and
        // "a...b" gives "a_.b".
        if (ch == '.' && !safe.empty() && safe.back() == '.') {
            safe.back() = '_';
        } else {
            safe.push_back(ch);
        }
    }
    // A leading '-' would read as an option to the next command given the name.
    if (!safe.empty() && safe.front() == '-') {
        // Tested after the trimming, which can bring a '-' to the front: ". -x" becomes "-x" and
        // then "_x".
        safe.front() = '_';
    }
    // A name of nothing but dots and blanks ends up here empty.
    return safe.empty() ? std::string("received") : safe;
}

}  // namespace oxrx
