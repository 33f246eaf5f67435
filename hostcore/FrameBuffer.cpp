#include "hostcore/FrameBuffer.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace druvel::hostcore {

namespace {

std::size_t alignedStride(std::int32_t width) {
    const auto bytes = static_cast<std::size_t>(width);
    return (bytes + FrameBuffer::rowAlignment - 1) / FrameBuffer::rowAlignment *
           FrameBuffer::rowAlignment;
}

} // namespace

// One block of 64-byte aligned memory holding both planes.
struct FrameBuffer::Storage {
    explicit Storage(std::size_t byteCount)
        : bytes(static_cast<std::uint8_t*>(
              ::operator new(byteCount, std::align_val_t{FrameBuffer::rowAlignment}))) {}
    ~Storage() { ::operator delete(bytes, std::align_val_t{FrameBuffer::rowAlignment}); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::uint8_t* bytes;
};

FrameBuffer::FrameBuffer(protocol::PixelSize size, std::unique_ptr<Storage> storage)
    : size_(size),
      lumaStride_(alignedStride(size.width)),
      chromaStride_(alignedStride(size.width)),
      storage_(std::move(storage)) {}

FrameBuffer::~FrameBuffer() = default;

std::uint8_t* FrameBuffer::data() const noexcept { return storage_->bytes; }

void FrameBuffer::fillBlack() noexcept {
    std::memset(data(), blackLuma, lumaBytes());
    std::memset(data() + lumaBytes(), neutralChroma, chromaBytes());
}

std::shared_ptr<FramePool> FramePool::make(protocol::PixelSize size, std::size_t capacity) {
    if (size.width < 2 || size.height < 2 || size.width % 2 != 0 || size.height % 2 != 0) {
        throw std::invalid_argument("NV12 frames need even sides of at least 2, got " +
                                    std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    if (capacity == 0) {
        throw std::invalid_argument("a frame pool needs room for at least one buffer");
    }
    return std::shared_ptr<FramePool>(new FramePool(size, capacity));
}

FramePool::FramePool(protocol::PixelSize size, std::size_t capacity)
    : size_(size), capacity_(capacity) {
    // Recycling then never allocates (it runs inside a shared_ptr deleter).
    free_.reserve(capacity);
}

FramePool::~FramePool() = default;

std::shared_ptr<FrameBuffer> FramePool::acquire() {
    std::unique_ptr<FrameBuffer::Storage> storage;
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ >= capacity_) {
            return nullptr;
        }
        ++outstanding_;
        if (!free_.empty()) {
            storage = std::move(free_.back());
            free_.pop_back();
        } else {
            ++allocated_;
        }
    }
    if (!storage) {
        const std::size_t stride = alignedStride(size_.width);
        const std::size_t bytes = stride * static_cast<std::size_t>(size_.height) +
                                  stride * static_cast<std::size_t>(size_.height / 2);
        try {
            storage = std::make_unique<FrameBuffer::Storage>(bytes);
        } catch (...) {
            std::lock_guard lock(mutex_);
            --outstanding_;
            --allocated_;
            throw;
        }
    }
    // The deleter keeps the pool only weakly: a buffer may outlive its pool.
    std::weak_ptr<FramePool> pool = weak_from_this();
    auto* buffer = new FrameBuffer(size_, std::move(storage));
    return std::shared_ptr<FrameBuffer>(buffer, [pool](FrameBuffer* released) {
        std::unique_ptr<FrameBuffer::Storage> block = std::move(released->storage_);
        delete released;
        if (auto owner = pool.lock()) {
            owner->recycle(std::move(block));
        }
    });
}

void FramePool::recycle(std::unique_ptr<FrameBuffer::Storage> storage) {
    std::lock_guard lock(mutex_);
    --outstanding_;
    free_.push_back(std::move(storage));
}

std::size_t FramePool::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

std::size_t FramePool::allocated() const {
    std::lock_guard lock(mutex_);
    return allocated_;
}

} // namespace druvel::hostcore
