#include "app/streaming/DetailRateAllocator.h"

#include "platform/Saturating.h"

namespace druvel::streaming {

DetailRateAllocator::Split DetailRateAllocator::split(std::uint32_t total) const {
    const double share = tuning.baseBudgetShare;
    const double amount = static_cast<double>(total);
    return Split{platform::clampToInteger<std::uint32_t>(share * amount),
                 platform::clampToInteger<std::uint32_t>((1.0 - share) * amount)};
}

} // namespace druvel::streaming
