#include "hostcore/CaptureConfigurationCheck.h"
#include "hostcore/ScreenCaptureError.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace druvel::hostcore {
namespace {

using protocol::DisplayRect;

// The first failing rule decides; a configuration without a source rectangle never fails the
// rectangle rules.
TEST(CaptureConfigurationCheckTest, RejectsOutOfRangeSizesAZeroRateAndUnusableRectangles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        protocol::PixelSize size;
        std::uint16_t rate;
        std::optional<DisplayRect> rect;
        std::optional<std::string> text; // none: accepted
    };
    const std::vector<Case> cases = {
        {{16, 16}, 30, std::nullopt, std::nullopt},
        {{16384, 16384}, 30, std::nullopt, std::nullopt},
        {{16, 16384}, 1, DisplayRect{{-5, 3}, {10, 10}}, std::nullopt},
        {{1280, 720}, 60, DisplayRect{{-20, 5}, {10, 10}}, std::nullopt},
        {{15, 100}, 30, std::nullopt, "outputSize 15x100"},
        {{100, 16385}, 30, std::nullopt, "outputSize 100x16385"},
        {{-4, 100}, 30, std::nullopt, "outputSize -4x100"},
        {{100, 100}, 0, std::nullopt, "maxFrameRate 0"},
        {{15, 100}, 0, DisplayRect{{0, 0}, {0, 0}}, "outputSize 15x100"},
        {{100, 100}, 0, DisplayRect{{0, 0}, {0, 0}}, "maxFrameRate 0"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {0, 10}}, "empty sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {10, -1}}, "empty sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {nan, 10}}, "empty sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {10, nan}}, "empty sourceRect"},
        {{100, 100}, 30, DisplayRect{{nan, 0}, {0, 10}}, "empty sourceRect"},
        {{100, 100}, 30, DisplayRect{{nan, 0}, {10, 10}}, "non-finite sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, -inf}, {10, 10}}, "non-finite sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {inf, 10}}, "non-finite sourceRect"},
        {{100, 100}, 30, DisplayRect{{0, 0}, {10, inf}}, "non-finite sourceRect"},
    };
    for (const auto& c : cases) {
        CaptureConfiguration configuration;
        configuration.outputSize = c.size;
        configuration.maxFrameRate = c.rate;
        configuration.sourceRect = c.rect;
        const auto label = std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "@" +
                           std::to_string(c.rate) + (c.rect ? " with rect" : "");
        if (!c.text) {
            EXPECT_NO_THROW(validateCaptureConfiguration(configuration)) << label;
            continue;
        }
        try {
            validateCaptureConfiguration(configuration);
            ADD_FAILURE() << label << " accepted, expected " << *c.text;
        } catch (const ScreenCaptureError& error) {
            EXPECT_EQ(error, ScreenCaptureError::invalidConfiguration(*c.text)) << label;
        }
    }
}

} // namespace
} // namespace druvel::hostcore
