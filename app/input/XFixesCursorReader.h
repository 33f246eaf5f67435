#pragma once

#include "app/input/CursorSystemReading.h"
#include "app/input/RandrDisplayBounds.h"
#include "app/input/XcbConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace druvel::input {

// The system cursor on X11: the pointer from QueryPointer, displays from RandR, the image from
// XFixes, whose cursor serial is the change counter (read from cursor-change events, so that
// asking for it costs no round trip). The server cannot tell whether the cursor is hidden, so it
// counts as visible. On a connection of its own, used only from the cursor monitor's queue.
class XFixesCursorReader final : public CursorSystemReading {
public:
    // Throws X11Error when the display cannot be reached or lacks XFIXES or RANDR.
    explicit XFixesCursorReader(const std::string& displayName = {},
                                std::shared_ptr<RandrDisplayBounds> displays = nullptr);

    std::optional<protocol::DisplayPoint> cursorLocation() override;
    protocol::DisplayRect displayBounds(protocol::DisplayID display) override;
    bool isCursorVisible() override;
    std::optional<std::int64_t> cursorSeed() override;
    // X cursors are pixels: at scale k the image stays as the server has it and its size and hot
    // spot in points are its pixels divided by k.
    std::optional<CursorImageSnapshot> cursorImage(double scale) override;

private:
    void readPendingEvents();

    XcbConnection connection_;
    std::shared_ptr<RandrDisplayBounds> displays_;
    std::uint8_t xfixesFirstEvent_ = 0;
    std::int64_t serial_ = 0;
};

} // namespace druvel::input
