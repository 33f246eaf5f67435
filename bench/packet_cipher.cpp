// Sealing and opening one full data datagram's worth of frames through the session's packet cipher,
// against the raw library call with the same key, nonce layout and sizes. The ratio of the two is
// what matters: the cipher wrapper should add little beyond one allocation per packet.
#include "security/ChaChaPolyPacketCipher.h"
#include "security/SecretKey.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

using druvel::Bytes;
using druvel::ByteView;

constexpr std::size_t plaintextSize = 1232 - 16 - 16; // datagram minus header minus tag
constexpr std::size_t headerSize = 16;

struct Fixture {
    Fixture() {
        if (sodium_init() < 0) {
            std::abort();
        }
        randombytes_buf(key.data(), key.size());
        plaintext.assign(plaintextSize, 0x5A);
        header.assign(headerSize, 0x02);
    }
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32);
    Bytes plaintext;
    Bytes header;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rawSeal(benchmark::State& state) {
    auto& f = fixture();
    std::vector<std::uint8_t> out(plaintextSize + crypto_aead_chacha20poly1305_ietf_ABYTES);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        std::uint8_t nonce[12] = {};
        for (int i = 0; i < 8; ++i) {
            nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        unsigned long long outLength = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &outLength, f.plaintext.data(), f.plaintext.size(),
                                                  f.header.data(), f.header.size(), nullptr, nonce, f.key.data());
        benchmark::DoNotOptimize(out.data());
        ++counter;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintextSize));
}
BENCHMARK(rawSeal);

void cipherSeal(benchmark::State& state) {
    auto& f = fixture();
    const druvel::security::ChaChaPolyPacketCipher cipher{druvel::security::SecretKey(ByteView(f.key))};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        Bytes sealed = cipher.seal(f.plaintext, counter++, f.header);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintextSize));
}
BENCHMARK(cipherSeal);

void cipherOpen(benchmark::State& state) {
    auto& f = fixture();
    const druvel::security::ChaChaPolyPacketCipher cipher{druvel::security::SecretKey(ByteView(f.key))};
    const Bytes sealed = cipher.seal(f.plaintext, 7, f.header);
    for (auto _ : state) {
        Bytes opened = cipher.open(sealed, 7, f.header);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintextSize));
}
BENCHMARK(cipherOpen);

} // namespace

BENCHMARK_MAIN();
