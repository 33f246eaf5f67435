#include "platform/Secret.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <type_traits>

namespace druvel::platform {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

static_assert(!std::is_copy_constructible_v<SecretBytes> && !std::is_copy_assignable_v<SecretBytes>);
static_assert(!std::is_copy_constructible_v<SecretArray<32>> && !std::is_copy_assignable_v<SecretArray<32>>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes> &&
              std::is_nothrow_move_constructible_v<SecretArray<32>>);
static_assert(!Streamable<SecretBytes> && !Streamable<SecretArray<32>>);

const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(SecretBytes, MovingLeavesTheSourceEmpty) {
    SecretBytes a{ByteView(key)};
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_TRUE(b.equals(key));

    SecretBytes c(3);
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(c.equals(key));
}

TEST(SecretBytes, ConsumeWipesTheSourceVector) {
    Bytes source = key;
    const SecretBytes secret = SecretBytes::consume(source);
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(secret.equals(key));
}

TEST(SecretBytes, CloneIsIndependentAndEqualityNeedsSameLengthAndBytes) {
    SecretBytes a{ByteView(key)};
    SecretBytes b = a.clone();
    EXPECT_EQ(a, b);
    b.mutableView()[7] ^= 0x01;
    EXPECT_NE(a, b);
    EXPECT_NE(a, SecretBytes(ByteView(key).first(7)));
    EXPECT_EQ(SecretBytes(), SecretBytes(std::size_t{0}));
    EXPECT_TRUE(SecretBytes(4).equals(Bytes(4, 0)));
}

TEST(SecretArray, MovingZeroesTheSource) {
    auto a = SecretArray<8>::fromBytes(key);
    ASSERT_TRUE(a.has_value());
    SecretArray<8> b = std::move(*a);
    EXPECT_TRUE(a->equals(Bytes(8, 0)));
    EXPECT_TRUE(b.equals(key));

    SecretArray<8> c = b.clone();
    SecretArray<8> d;
    d = std::move(c);
    EXPECT_TRUE(c.equals(Bytes(8, 0)));
    EXPECT_EQ(d, b);
}

TEST(SecretArray, DestructionZeroesTheStorage) {
    alignas(SecretArray<8>) unsigned char storage[sizeof(SecretArray<8>)];
    auto* secret = new (storage) SecretArray<8>(std::span<const std::uint8_t, 8>(key.data(), 8));
    ASSERT_EQ(std::memcmp(storage, key.data(), key.size()), 0);
    secret->~SecretArray<8>();
    EXPECT_EQ(Bytes(storage, storage + sizeof storage), Bytes(sizeof storage, 0));
}

TEST(SecretArray, FromBytesNeedsTheExactLength) {
    EXPECT_FALSE(SecretArray<8>::fromBytes(ByteView(key).first(7)).has_value());
    EXPECT_FALSE(SecretArray<4>::fromBytes(key).has_value());
}

TEST(Secret, ConstantTimeEqualComparesLengthAndContent) {
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_TRUE(constantTimeEqual(key, key));
    EXPECT_FALSE(constantTimeEqual(key, ByteView(key).first(7)));
    Bytes other = key;
    other[0] ^= 0x80;
    EXPECT_FALSE(constantTimeEqual(key, other));
}

TEST(Secret, TestOutputIsRedacted) {
    const SecretArray<8> secret(std::span<const std::uint8_t, 8>(key.data(), 8));
    EXPECT_EQ(::testing::PrintToString(secret), "<redacted>");
    EXPECT_EQ(::testing::PrintToString(SecretBytes(ByteView(key))), "<redacted>");
}

} // namespace
} // namespace druvel::platform
