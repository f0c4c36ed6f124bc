// Writes the seed corpus of every fuzz target into DIR/<target>/: inputs
// the library itself made (a capsule of each kind, checked and protected
// containers, an envelope, a music file, a transmission's PCM), so that
// each target starts from what its parser accepts.
#include <ox/ox.h>
#include <ox/rx.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Must stay the same text as the passphrase literal in the rx_capsule and rx_stream targets, or
// they could no longer open the sealed seeds.
const char *kPassphrase = "correct horse";

// A seed of the same name is overwritten, so a second run into the same DIR refreshes the corpus.
void put(const fs::path &dir, const std::string &name, const Bytes &bytes)
{
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

// Puts the bytes a target reads off the front of its input, such as its control byte, before the
// payload it parses.
Bytes cat(std::initializer_list<uint8_t> head, const Bytes &tail)
{
    Bytes out(head);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// One packed object and its buffer, which is freed with it; the helpers below fill it by
// reference. length stays -1 until something is packed.
struct Container {
    bvec v;
    int length = -1;  // the capsule's length L
    Container() { bvec_init(&v); }
    ~Container() { bvec_free(&v); }
    // Just the first L bytes, without what follows them in the buffer; empty when packing failed.
    Bytes capsule() const { return length > 0 ? Bytes(v.data, v.data + length) : Bytes(); }
    // The whole buffer as it stands at the call, so the result depends on whether CRC and parity
    // have been added yet.
    Bytes all() const { return Bytes(v.data, v.data + v.length); }
};

void message(Container &c, const std::string &text, int mode)
{
    c.length = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()), 2, &c.v,
                           mode);
}

// packFile() reads from a path, so the contents go through a temporary file, while the name to
// pack is passed separately.
void file(Container &c, const std::string &contents, const char *name)
{
    char path[] = "/tmp/oxfuzz-seed-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        std::perror("seed file");
    }
    ::close(fd);
    // Has to run before the unlink, while the path still exists.
    c.length = packFile(path, name, &c.v, OX_PACK_PLAIN);
    ::unlink(path);
}

// Packs in envelope mode and encrypts the container in place. The transmitter is needed just for
// that call and is closed again, unlike in streamInput(), where the encrypting one also sends.
void encrypted(Container &c, const std::string &text)
{
    message(c, text, OX_PACK_ENVELOPE);
    OxTx tx;
    std::memset(&tx, 0, sizeof tx);
    OxTx_open(&tx);
    uint8_t key[OX_KEY_BYTES];
    gost_genkey(reinterpret_cast<const uint8_t *>(kPassphrase), static_cast<int>(std::strlen(kPassphrase)), key);
    OxTx_encryptContainer(&tx, &c.v, c.length, key);
    OxTx_close(&tx);
}

// Builds a mono 16-bit PCM WAV in memory, with its numbers written low byte first whatever the
// host's order.
Bytes musicWav(uint32_t samples, bool extraChunk)
{
    Bytes b;
    auto tag = [&](const char *t) { b.insert(b.end(), t, t + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    auto u16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    tag("RIFF");
    // Counts what follows this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data chunk's
    // header, then the samples. 100 samples give 236, in a file of 244 bytes; the LIST chunk adds
    // 8 + 4.
    u32(36 + 2 * samples + (extraChunk ? 12 : 0));
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(OX_MUSIC_SAMPLE_RATE);
    u32(2 * OX_MUSIC_SAMPLE_RATE);
    u16(2);
    u16(16);
    // Moves the samples from offset 44 to 56, so a parser has to walk the chunks to find them.
    if (extraChunk) {
        tag("LIST");
        u32(4);
        tag("INFO");
    }
    tag("data");
    u32(2 * samples);
    for (uint32_t i = 0; i < samples; ++i) {
        // The two sines together stay within 11000 either way, so the cast to 16 bits can't
        // overflow.
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(0.05 * i) + 3000 * std::sin(0.71 * i))));
    }
    return b;
}

// A transmission's PCM laid out as the stream target reads it: a block
// size byte, then that block's samples.
Bytes streamInput(const std::string &text, bool sealed, int frames, uint8_t control)
{
    OxTx tx;
    std::memset(&tx, 0, sizeof tx);
    OxTx_open(&tx);
    tx.interpolator.ratio = OX_RATIO_ONE;
    Container c;
    message(c, text, sealed ? OX_PACK_ENVELOPE : OX_PACK_PLAIN);
    if (sealed) {
        // Encrypted on the transmitter that sends it, so that its headers
        // carry the flag and the key hash.
        uint8_t key[OX_KEY_BYTES];
        gost_genkey(reinterpret_cast<const uint8_t *>(kPassphrase), static_cast<int>(std::strlen(kPassphrase)), key);
        OxTx_encryptContainer(&tx, &c.v, c.length, key);
    }
    // If encoding fails, this control byte is the whole seed.
    Bytes out{control};
    if (OxTx_encodeContainer(&tx, &c.v, c.length) > 0) {
        vec16 frame;
        vec16_init(&frame);
        std::vector<int16_t> pcm;
        for (int f = 0; f < frames; ++f) {
            OxTx_getFrame_fxp(&tx, &frame);
            pcm.insert(pcm.end(), frame.data, frame.data + frame.length);
        }
        vec16_free(&frame);
        constexpr uint8_t kBlockByte = 63;  // 1 + 63 * 64 = 4033 samples a push
        // The inner loop moves at on. Two frames of 44310 samples make 88620: 21 full blocks and a
        // last one of 3927, which the target accepts because it stops when the input runs out.
        for (std::size_t at = 0; at < pcm.size();) {
            out.push_back(kBlockByte);
            // Must match kBlockByte, or the target would take a sample byte for the next block
            // size.
            for (std::size_t k = 0; k < 4033 && at < pcm.size(); ++k, ++at) {
                // Low byte first, as the target puts the samples together.
                out.push_back(static_cast<uint8_t>(pcm[at] & 0xFF));
                out.push_back(static_cast<uint8_t>((pcm[at] >> 8) & 0xFF));
            }
        }
    }
    OxTx_close(&tx);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);

    Container plain, compressed, named, sealed;
    message(plain, "a seed message", OX_PACK_PLAIN);
    message(compressed, std::string(600, 'z') + " and a tail", OX_PACK_PLAIN);
    // Compression changes the capsule's length, so the new one replaces the old; the run of 600
    // equal letters gives it something to shrink.
    compressed.length = compressContainer(&compressed.v, compressed.length, 9, 0);
    file(named, "the contents of a seed file\n", "seed.txt");
    encrypted(sealed, "a sealed seed");
    // Checked before the first put(), so a failed pack leaves no partial corpus.
    if (plain.length <= 0 || compressed.length <= 0 || named.length <= 0 || sealed.length <= 0) {
        std::fprintf(stderr, "the seed capsules could not be made\n");
        return 1;
    }

    // Capsules as the receiver unwraps them (control byte: bit 1 = passphrase).
    put(root / "rx_capsule", "plain", cat({0}, plain.capsule()));
    // Bit 0 is clear in these control bytes, so the target doesn't derandomize the capsule before
    // unwrapping it.
    put(root / "rx_capsule", "compressed", cat({0}, compressed.capsule()));
    put(root / "rx_capsule", "file", cat({0}, named.capsule()));
    put(root / "rx_capsule", "sealed", cat({2}, sealed.capsule()));

    // Containers with their CRC, then with their Reed-Solomon parity too.
    for (Container *c : {&plain, &named}) {
        addContainerCrc(c->v.data, c->length);
    }
    // Saved between the two loops, because addRsFec() works on the same buffers.
    put(root / "capsule_crc", "plain", plain.all());
    put(root / "capsule_crc", "file", named.all());
    for (Container *c : {&plain, &named}) {
        addRsFec(c->v.data, c->length);
    }
    // 7 claims the full length and passes both vectors; 3 below leaves out the reliability vector.
    put(root / "reed_solomon", "plain", cat({7}, plain.all()));
    put(root / "reed_solomon", "file", cat({3}, named.all()));

    // A string envelope under the key of the passphrase "ab".
    {
        uint8_t key[OX_KEY_BYTES];
        const uint8_t pass[2] = {'a', 'b'};
        gost_genkey(pass, 2, key);
        GostContext ctx{};
        gost_set_key(reinterpret_cast<const uint32_t *>(key), &ctx);
        const std::string text = "a secret seed";
        Bytes envelope(256);
        const int n = EncryptString(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()),
                                    envelope.data(), static_cast<int>(envelope.size()), &ctx);
        // Cuts the buffer to the bytes written; a failure leaves an empty envelope.
        envelope.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        gost_reset_key(&ctx);
        // The target takes two passphrase bytes, then a little-endian size: 0x0108 is 264, less 8
        // gives an output of 256 bytes.
        put(root / "decrypt", "envelope", cat({'a', 'b', 0x08, 0x01, 0, 0}, envelope));
    }

    put(root / "key_file", "passphrase", Bytes(kPassphrase, kPassphrase + std::strlen(kPassphrase)));
    // Braces make this one byte of value 1; parentheses would make one zero byte.
    put(root / "key_file", "one", Bytes{1});

    // Two bytes a sample, so this passes the minimum data size by 1000 samples.
    const uint32_t musicSamples = OX_MUSIC_MIN_DATA_BYTES / 2 + 1000;
    // 0xC3 gives level 3 and volume 24 % 11 = 2, and its high nibble asks for a masked frame; the
    // control bytes below don't.
    put(root / "music_wav", "music", cat({0xC3}, musicWav(musicSamples, false)));
    put(root / "music_wav", "with_list", cat({0x03}, musicWav(musicSamples, true)));
    put(root / "music_wav", "short", cat({0x05}, musicWav(100, false)));

    // Header fields of a small container (units 1 and 3), no soft values.
    put(root / "rx_header", "small", Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    // The top bit of the first byte makes the target try a decode even when the container isn't
    // ready. The soft values past the input's end read as zero.
    put(root / "rx_header", "three", Bytes{0x80, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00});

    put(root / "rx_stream", "two_frames", streamInput("heard by the stream", false, 2, 0));
    // 0x10 sets the passphrase and keeps rate index 0, 44100 Hz, at which the frames were made.
    put(root / "rx_stream", "sealed", streamInput("sealed for the stream", true, 2, 0x10));
    return 0;
}
