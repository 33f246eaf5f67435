#include "app/host/SystemDisplayProvider.h"

#include "platform/Sodium.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace druvel::host {

namespace {

constexpr double fallbackRefreshRate = 60.0;
constexpr std::size_t edidBlock = 128;
constexpr std::uint8_t edidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool hasEdid(const RandrMonitorRecord& monitor) {
    return monitor.edid.size() >= edidBlock && std::equal(std::begin(edidHeader), std::end(edidHeader), monitor.edid.begin());
}

// The monitor name descriptor (tag 0xFC) of the EDID base block: up to 13 characters ended by a
// line feed and padded with spaces. Only printable ASCII is kept.
std::string edidProductName(const RandrMonitorRecord& monitor) {
    if (!hasEdid(monitor)) {
        return {};
    }
    for (std::size_t at = 54; at + 18 <= 126; at += 18) {
        const std::uint8_t* d = monitor.edid.data() + at;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) {
            continue;
        }
        std::string name;
        for (std::size_t i = 5; i < 18 && d[i] != 0x0A; ++i) {
            if (d[i] >= 0x20 && d[i] < 0x7F) {
                name.push_back(static_cast<char>(d[i]));
            }
        }
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        return name;
    }
    return {};
}

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

bool isBuiltIn(std::string_view outputName) {
    for (const std::string_view panel : {"eDP", "LVDS", "DSI"}) {
        if (outputName.substr(0, panel.size()) == panel) {
            return true;
        }
    }
    return false;
}

// A name-based identifier: the first 16 bytes of SHA-256 over the parts, marked as a
// version 8 (custom) RFC 4122 identifier.
protocol::UUID hashedUUID(std::span<const std::uint8_t> first, std::string_view second) {
    platform::ensureSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, first.data(), first.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(second.data()), second.size());
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    protocol::UUID uuid;
    std::copy_n(digest, uuid.bytes.size(), uuid.bytes.begin());
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x80);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

} // namespace

std::shared_ptr<SystemDisplayProvider> SystemDisplayProvider::make(std::shared_ptr<platform::SerialQueue> queue,
                                                                   std::shared_ptr<XRandrDisplaySource> source) {
    std::shared_ptr<SystemDisplayProvider> provider(new SystemDisplayProvider(std::move(queue), std::move(source)));
    std::weak_ptr<SystemDisplayProvider> weak = provider;
    provider->registered_ = provider->source_->watch([weak] {
        if (auto self = weak.lock()) {
            self->reconfigurationCallback();
        }
    });
    return provider;
}

SystemDisplayProvider::SystemDisplayProvider(std::shared_ptr<platform::SerialQueue> queue,
                                             std::shared_ptr<XRandrDisplaySource> source)
    : queue_(std::move(queue)), source_(std::move(source)) {
    auto displays = readDisplays();
    std::lock_guard lock(lock_);
    state_.displays = std::move(displays);
}

SystemDisplayProvider::~SystemDisplayProvider() {
    if (registered_) {
        source_->unwatch();
    }
}

std::vector<protocol::DisplayInfo> SystemDisplayProvider::currentDisplays() const {
    std::lock_guard lock(lock_);
    return state_.displays;
}

void SystemDisplayProvider::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    state_.handler = std::move(handler);
}

void SystemDisplayProvider::reconfigurationCallback() { scheduleRefresh(); }

void SystemDisplayProvider::scheduleRefresh() {
    {
        std::lock_guard lock(lock_);
        if (state_.refreshScheduled) {
            return;
        }
        state_.refreshScheduled = true;
    }
    queue_->post([self = shared_from_this()] { self->refresh(); });
}

void SystemDisplayProvider::refresh() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    auto displays = readDisplays();
    std::function<void()> handler;
    {
        std::lock_guard lock(lock_);
        state_.refreshScheduled = false;
        state_.displays = std::move(displays);
        handler = state_.handler;
    }
    if (handler) {
        handler();
    }
}

std::vector<protocol::DisplayInfo> SystemDisplayProvider::readDisplays() { return makeDisplays(source_->readMonitors()); }

std::vector<protocol::DisplayInfo> SystemDisplayProvider::makeDisplays(const std::vector<RandrMonitorRecord>& all) {
    std::vector<const RandrMonitorRecord*> kept;
    for (const RandrMonitorRecord& monitor : all) {
        if (kept.size() == maximumDisplays) {
            break;
        }
        const bool mirrors = std::any_of(kept.begin(), kept.end(), [&](const RandrMonitorRecord* earlier) {
            return earlier->x == monitor.x && earlier->y == monitor.y && earlier->width == monitor.width &&
                   earlier->height == monitor.height;
        });
        if (!mirrors) {
            kept.push_back(&monitor);
        }
    }
    if (kept.empty()) {
        return {};
    }
    const auto primary = std::find_if(kept.begin(), kept.end(), [](const RandrMonitorRecord* m) { return m->primary; });
    const std::uint32_t mainDisplay = (primary != kept.end() ? *primary : kept.front())->id;

    std::vector<protocol::DisplayInfo> out;
    for (const RandrMonitorRecord* monitor : kept) {
        protocol::DisplayInfo info = makeDisplayInfo(*monitor, mainDisplay);
        // Two monitors of one model without serial numbers carry the same EDID: the connector
        // tells them apart.
        const bool taken = std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.uuid == info.uuid; });
        if (taken && hasEdid(*monitor)) {
            info.uuid = hashedUUID(std::span(monitor->edid).first(edidBlock), monitor->outputName);
        }
        out.push_back(std::move(info));
    }
    return out;
}

protocol::DisplayInfo SystemDisplayProvider::makeDisplayInfo(const RandrMonitorRecord& monitor,
                                                            std::uint32_t mainDisplay) {
    protocol::DisplayInfo info;
    info.id = protocol::DisplayID{monitor.id};
    info.uuid = displayUUID(monitor);
    info.name = edidProductName(monitor);
    if (info.name.empty()) {
        info.name = monitor.name;
    }
    if (info.name.empty()) {
        info.name = isBuiltIn(monitor.outputName) ? "內建顯示器" : "顯示器 " + std::to_string(monitor.id);
    }
    // One point is one pixel on X11.
    info.size = protocol::DisplaySize{static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    info.pixelSize = protocol::PixelSize{clamp32(monitor.width),
                                         clamp32(monitor.height)};
    info.backingScale = info.size.width > 0 ? static_cast<double>(monitor.width) / info.size.width : 1.0;
    info.refreshRate = monitor.refreshRate >= 1 ? monitor.refreshRate : fallbackRefreshRate;
    info.isMain = monitor.id == mainDisplay;
    info.arrangementOrigin = protocol::DisplayPoint{static_cast<double>(monitor.x), static_cast<double>(monitor.y)};
    return info;
}

protocol::UUID SystemDisplayProvider::displayUUID(const RandrMonitorRecord& monitor) {
    if (hasEdid(monitor)) {
        return hashedUUID(std::span(monitor.edid).first(edidBlock), {});
    }
    protocol::UUID uuid;
    uuid.bytes[12] = static_cast<std::uint8_t>(monitor.id >> 24);
    uuid.bytes[13] = static_cast<std::uint8_t>(monitor.id >> 16);
    uuid.bytes[14] = static_cast<std::uint8_t>(monitor.id >> 8);
    uuid.bytes[15] = static_cast<std::uint8_t>(monitor.id);
    return uuid;
}

} // namespace druvel::host
