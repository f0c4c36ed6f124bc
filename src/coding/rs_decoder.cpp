// RS(255, 251) decoder: syndromes at a^0..a^3, Berlekamp-Massey, Chien
// search over all 255 positions and Forney's error values for a first
// consecutive root of a^0; and the two walkers that decode every word of a
// received container in place.
//
// The decoder works on a local copy of the word, so unlike a process-wide
// working buffer it may run on several threads at once (the field tables
// are compile-time constants).
#include <array>
#include <cstdint>

#include "ox/coding.h"
#include "support/log.h"

namespace {

constexpr int kN = 255;
constexpr int kParity = 4;
constexpr int kDataBytes = 251;
constexpr int kMaxErrors = 2;

int gfMul(int a, int b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    return gfPowers[(gfLogs[a] + gfLogs[b]) % 255];
}

int gfDiv(int a, int b)
{
    // b != 0 is the caller's guarantee.
    if (a == 0) {
        return 0;
    }
    return gfPowers[(gfLogs[a] - gfLogs[b] + 255) % 255];
}

int gfPow(int e) { return gfPowers[((e % 255) + 255) % 255]; }

// p(x) at x, coefficients lowest order first.
int evaluate(const int *p, int degree, int x)
{
    int r = 0;
    for (int k = degree; k >= 0; --k) {
        r = gfMul(r, x) ^ p[k];
    }
    return r;
}

struct Layout {
    int R = 0;  // words
    int P = 0;  // first parity row
    int dataEnd = 0;
};

// R = ceil((C - 5) / 255); 0 when the container holds no word.
Layout layoutOf(int C)
{
    Layout l;
    if (C - 5 <= 0) {
        return l;
    }
    l.R = static_cast<int>((static_cast<int64_t>(C) - 5 + 254) / 255);
    l.P = C - kParity * l.R;
    l.dataEnd = kDataBytes * l.R < l.P ? kDataBytes * l.R : l.P;
    return l;
}

// Buffer of word n: parity at 0..3, data bytes n, n + R, ... at 4 onward.
void gatherWord(const uint8_t *c, const Layout &l, int n, uint8_t *word)
{
    for (int i = 0; i < kN; ++i) {
        word[i] = 0;
    }
    for (int r = 0; r < kParity; ++r) {
        word[r] = c[l.P + r * l.R + n];
    }
    int k = kParity;
    for (int pos = n; pos < l.dataEnd; pos += l.R) {
        word[k++] = c[pos];
    }
}

void scatterWord(uint8_t *c, const Layout &l, int n, const uint8_t *word)
{
    for (int r = 0; r < kParity; ++r) {
        c[l.P + r * l.R + n] = word[r];
    }
    int k = kParity;
    for (int pos = n; pos < l.dataEnd; pos += l.R) {
        c[pos] = word[k++];
    }
}

void markWord(uint8_t *reliable, const Layout &l, int n)
{
    for (int r = 0; r < kParity; ++r) {
        reliable[l.P + r * l.R + n] = 255;
    }
    for (int pos = n; pos < l.dataEnd; pos += l.R) {
        reliable[pos] = 255;
    }
}

// The shared walk; status and reliable may be null (checkRsFec).
int walkContainer(uint8_t *c, int C, uint8_t *status, uint8_t *reliable)
{
    const Layout l = layoutOf(C);
    int count = 0;
    uint8_t word[kN];
    uint8_t fixed[kN];
    for (int n = 0; n < l.R; ++n) {
        gatherWord(c, l, n, word);
        const int s = QuorRs_decode(word, fixed);
        if (s != 0) {
            // After -1 the output equals the input: the copy changes nothing.
            scatterWord(c, l, n, fixed);
            ++count;
        }
        if (status != nullptr) {
            status[n] = static_cast<uint8_t>(s);
        }
        if (reliable != nullptr && (s == 0 || s == 1)) {
            markWord(reliable, l, n);
        }
    }
    return count;
}

}  // namespace

extern "C" {

int QuorRs_decode(const uint8_t *received, uint8_t *out)
{
    if (received == nullptr || out == nullptr) {
        ox::debugLog("[QuorRs_decode] missing received or output word\n");
        return -1;
    }
    std::array<uint8_t, kN> w{};
    for (int i = 0; i < kN; ++i) {
        w[i] = received[i];
    }
    auto finish = [&](int status) {
        for (int i = 0; i < kN; ++i) {
            out[i] = w[i];
        }
        return status;
    };

    // Syndromes S_i = r(a^i), i = 0..3.
    int S[kParity];
    bool clean = true;
    for (int i = 0; i < kParity; ++i) {
        int s = 0;
        const int x = gfPowers[i];
        for (int k = kN - 1; k >= 0; --k) {
            s = gfMul(s, x) ^ w[k];
        }
        S[i] = s;
        clean = clean && s == 0;
    }
    if (clean) {
        return finish(0);
    }

    // Berlekamp-Massey: Lambda(x) = 1 + l1 x + ..., of LFSR length L.
    int lambda[kParity + 1] = {1, 0, 0, 0, 0};
    int prev[kParity + 1] = {1, 0, 0, 0, 0};
    int L = 0;
    int m = 1;
    int b = 1;
    for (int r = 0; r < kParity; ++r) {
        int d = S[r];
        for (int i = 1; i <= L; ++i) {
            d ^= gfMul(lambda[i], S[r - i]);
        }
        if (d == 0) {
            ++m;
            continue;
        }
        int t[kParity + 1];
        for (int i = 0; i <= kParity; ++i) {
            t[i] = lambda[i];
        }
        const int coef = gfDiv(d, b);
        for (int i = 0; i + m <= kParity; ++i) {
            lambda[i + m] ^= gfMul(coef, prev[i]);
        }
        if (2 * L <= r) {
            L = r + 1 - L;
            for (int i = 0; i <= kParity; ++i) {
                prev[i] = t[i];
            }
            b = d;
            m = 1;
        } else {
            ++m;
        }
    }
    if (L > kMaxErrors) {
        return finish(-1);
    }

    // Chien search: a root a^i marks position 255 - i (0 for i = 255).
    int positions[kMaxErrors];
    int roots = 0;
    for (int i = 1; i <= kN; ++i) {
        if (evaluate(lambda, L, gfPow(i)) == 0) {
            if (roots < kMaxErrors) {
                positions[roots] = i == kN ? 0 : kN - i;
            }
            ++roots;
        }
    }
    if (roots != L) {
        return finish(-1);
    }

    // Omega(x) = S(x) Lambda(x) mod x^4.
    int omega[kParity] = {0, 0, 0, 0};
    for (int i = 0; i < kParity; ++i) {
        for (int j = 0; j <= i && j <= L; ++j) {
            omega[i] ^= gfMul(lambda[j], S[i - j]);
        }
    }
    // Lambda'(x): in characteristic 2 only the odd terms survive.
    int dlambda[kParity] = {0, 0, 0, 0};
    for (int i = 1; i <= L; i += 2) {
        dlambda[i - 1] = lambda[i];
    }
    // Forney with first root a^0: e = X * Omega(1/X) / Lambda'(1/X).
    for (int e = 0; e < roots; ++e) {
        const int X = gfPow(positions[e]);
        const int Xinv = gfPow(-positions[e]);
        const int num = gfMul(X, evaluate(omega, kParity - 1, Xinv));
        const int den = evaluate(dlambda, L > 0 ? L - 1 : 0, Xinv);
        if (den == 0) {
            return finish(-1);
        }
        const int value = gfDiv(num, den);
        if (value != 0) {
            w[positions[e]] = static_cast<uint8_t>(w[positions[e]] ^ value);
        }
    }
    return finish(roots);
}

int checkRsFec(uint8_t *container, int C)
{
    if (layoutOf(C).R <= 0) {
        return 0;
    }
    if (container == nullptr) {
        ox::debugLog("[checkRsFec] no container of %d bytes\n", C);
        return -1;
    }
    return walkContainer(container, C, nullptr, nullptr);
}

int checkRsFec_ext(uint8_t *container, int C, bvec *status, bvec *reliability)
{
    const Layout l = layoutOf(C);
    if (l.R <= 0) {
        return 0;
    }
    if (container == nullptr || status == nullptr || reliability == nullptr) {
        ox::debugLog("[checkRsFec_ext] missing container, status or reliability vector\n");
        return -1;
    }
    bvec_set_length(status, l.R);
    bvec_set_length(reliability, C);
    if (status->length != l.R || reliability->length != C) {
        ox::debugLog("[checkRsFec_ext] cannot allocate %d status and %d reliability bytes\n", l.R, C);
        bvec_set_length(status, 0);
        bvec_set_length(reliability, 0);
        return -1;
    }
    ox_zero_memory(reliability->data, C);
    return walkContainer(container, C, status->data, reliability->data);
}

}  // extern "C"
