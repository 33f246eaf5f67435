#pragma once

#include "protocol/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace druvel::hostcore {

class FramePool;

// One captured picture in NV12: a full-resolution luma plane and one interleaved Cb/Cr plane at
// half resolution in both directions. Colours are BT.709 in video range (luma 16…235, chroma
// 16…240). Capture fills it, the layer passes it on by reference, the encoder reads it: no pixel
// is copied between capture and encoder.
//
// Buffers come from a FramePool and are held through std::shared_ptr; when the last reference goes
// away the storage returns to its pool (or is freed, when the pool is gone already). Widths and
// heights are even; each row starts on a 64-byte boundary (strides are multiples of 64).
class FrameBuffer {
public:
    static constexpr std::size_t rowAlignment = 64;
    // Luma and chroma of a black picture in video range.
    static constexpr std::uint8_t blackLuma = 16;
    static constexpr std::uint8_t neutralChroma = 128;

    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    protocol::PixelSize size() const noexcept { return size_; }

    // Bytes from one luma row to the next (at least the width).
    std::size_t lumaStride() const noexcept { return lumaStride_; }
    // Bytes from one chroma row to the next (at least the width: Cb and Cr per two columns).
    std::size_t chromaStride() const noexcept { return chromaStride_; }

    // height rows of lumaStride bytes.
    std::span<std::uint8_t> lumaPlane() noexcept { return {data(), lumaBytes()}; }
    std::span<const std::uint8_t> lumaPlane() const noexcept { return {data(), lumaBytes()}; }
    // height / 2 rows of chromaStride bytes, Cb then Cr for each pair of columns.
    std::span<std::uint8_t> chromaPlane() noexcept { return {data() + lumaBytes(), chromaBytes()}; }
    std::span<const std::uint8_t> chromaPlane() const noexcept {
        return {data() + lumaBytes(), chromaBytes()};
    }

    // Paints the whole picture black (video range).
    void fillBlack() noexcept;

private:
    friend class FramePool;
    struct Storage;

    FrameBuffer(protocol::PixelSize size, std::unique_ptr<Storage> storage);
    ~FrameBuffer();

    std::uint8_t* data() const noexcept;
    std::size_t lumaBytes() const noexcept {
        return lumaStride_ * static_cast<std::size_t>(size_.height);
    }
    std::size_t chromaBytes() const noexcept {
        return chromaStride_ * static_cast<std::size_t>(size_.height / 2);
    }

    protocol::PixelSize size_;
    std::size_t lumaStride_ = 0;
    std::size_t chromaStride_ = 0;
    std::unique_ptr<Storage> storage_;
};

// A pool of FrameBuffers of one size. At most `capacity` buffers are out at once: a capture that
// finds the pool empty drops its frame instead of growing memory without bound while the encoder
// falls behind. Returned pixel storage is reused, so steady streaming never allocates picture memory.
//
// Thread-safe: buffers are acquired on a capture queue and released on whichever thread drops the
// last reference (usually the encoder's).
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Throws std::invalid_argument unless both sides are even and at least 2, and capacity is at
    // least 1.
    static std::shared_ptr<FramePool> make(protocol::PixelSize size, std::size_t capacity);

    // A buffer of the pool's size with unspecified contents, or nullptr when `capacity` buffers
    // are out.
    std::shared_ptr<FrameBuffer> acquire();

    protocol::PixelSize size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Buffers handed out and not yet released.
    std::size_t outstanding() const;
    // Storage blocks ever allocated (stays at the peak of outstanding buffers).
    std::size_t allocated() const;

    ~FramePool();

private:
    FramePool(protocol::PixelSize size, std::size_t capacity);
    void recycle(std::unique_ptr<FrameBuffer::Storage> storage);

    const protocol::PixelSize size_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<FrameBuffer::Storage>> free_;
    std::size_t outstanding_ = 0;
    std::size_t allocated_ = 0;
};

} // namespace druvel::hostcore
