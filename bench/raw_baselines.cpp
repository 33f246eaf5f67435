// The raw baselines every other measurement is compared with: libsodium's IETF ChaCha20-Poly1305 on
// one packet's frames, loopback UDP datagrams of full size through sendmmsg and recvmmsg, one X25519.

#include "bench/BenchSupport.h"
#include "bench/LoopbackSockets.h"
#include "platform/Sodium.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace druvel::bench {
namespace {

void nonceFor(std::uint64_t counter, std::uint8_t (&nonce)[12]) {
    std::memset(nonce, 0, sizeof nonce);
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
}

void rawSeal1200(benchmark::State& state) {
    const Bytes key = randomKey();
    const Bytes plaintext(framesSize, 0x5A);
    const Bytes header(headerSize, 0x02);
    Bytes out(framesSize + crypto_aead_chacha20poly1305_ietf_ABYTES);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        std::uint8_t nonce[12];
        nonceFor(counter++, nonce);
        unsigned long long length = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, plaintext.data(), plaintext.size(),
                                                  header.data(), header.size(), nullptr, nonce, key.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framesSize));
}
BENCHMARK(rawSeal1200);

void rawOpen1200(benchmark::State& state) {
    const Bytes key = randomKey();
    const Bytes plaintext(framesSize, 0x5A);
    const Bytes header(headerSize, 0x02);
    Bytes sealed(framesSize + crypto_aead_chacha20poly1305_ietf_ABYTES);
    std::uint8_t nonce[12];
    nonceFor(7, nonce);
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &length, plaintext.data(), plaintext.size(),
                                              header.data(), header.size(), nullptr, nonce, key.data());
    Bytes out(framesSize);
    for (auto _ : state) {
        unsigned long long outLength = 0;
        const int result = crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &outLength, nullptr, sealed.data(),
                                                                     sealed.size(), header.data(), header.size(),
                                                                     nonce, key.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framesSize));
}
BENCHMARK(rawOpen1200);

// One datagram of 1,232 bytes sent and received on loopback, in batches of 32 per system call.
void rawUdpDatagram(benchmark::State& state) {
    LoopbackSockets sockets;
    constexpr std::size_t batch = 32;
    std::array<Bytes, batch> sendBuffers;
    std::array<Bytes, batch> receiveBuffers;
    for (std::size_t i = 0; i < batch; ++i) {
        sendBuffers[i] = Bytes(datagramSize, static_cast<std::uint8_t>(i));
        receiveBuffers[i] = Bytes(2048);
    }
    std::int64_t datagrams = 0;
    for (auto _ : state) {
        sockets.sendBatch(sendBuffers);
        std::size_t received = 0;
        while (received < batch) {
            received += sockets.receiveBatch(receiveBuffers, batch - received);
        }
        datagrams += batch;
    }
    state.SetItemsProcessed(datagrams);
    state.SetBytesProcessed(datagrams * static_cast<std::int64_t>(datagramSize));
    // Time per iteration covers a batch: the table wants it per datagram.
    state.counters["items_per_op"] = batch;
}
BENCHMARK(rawUdpDatagram);

// One packet's frames sealed with libsodium and sent with sendto; the receiving socket is drained with
// recvmmsg every 32 packets (the same drain the session's seal-and-send line pays).
void rawSealSendto(benchmark::State& state) {
    LoopbackSockets sockets;
    const Bytes key = randomKey();
    const Bytes plaintext(framesSize, 0x5A);
    Bytes datagram(datagramSize, 0x02);
    std::array<Bytes, 32> receiveBuffers;
    for (auto& buffer : receiveBuffers) {
        buffer = Bytes(2048);
    }
    std::uint64_t counter = 0;
    for (auto _ : state) {
        std::uint8_t nonce[12];
        nonceFor(counter++, nonce);
        unsigned long long length = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(datagram.data() + headerSize, &length, plaintext.data(),
                                                  plaintext.size(), datagram.data(), headerSize, nullptr, nonce,
                                                  key.data());
        sockets.sendOne(datagram);
        if (counter % 32 == 0) {
            sockets.drain(receiveBuffers);
        }
    }
    sockets.drain(receiveBuffers);
}
BENCHMARK(rawSealSendto);

void rawX25519(benchmark::State& state) {
    platform::ensureSodium();
    std::array<std::uint8_t, 32> secret{};
    std::array<std::uint8_t, 32> point{};
    std::array<std::uint8_t, 32> shared{};
    randombytes_buf(secret.data(), secret.size());
    crypto_scalarmult_base(point.data(), secret.data());
    randombytes_buf(secret.data(), secret.size());
    for (auto _ : state) {
        const int result = crypto_scalarmult(shared.data(), secret.data(), point.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(shared.data());
    }
}
BENCHMARK(rawX25519);

} // namespace
} // namespace druvel::bench
