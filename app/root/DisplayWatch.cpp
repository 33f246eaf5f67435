#include "app/root/DisplayWatch.h"

#include <utility>

namespace druvel::root {

DisplayWatch::DisplayWatch(const std::string& displayName, std::function<void()> onLost)
    : connection_(displayName, std::move(onLost)),
      // No events are selected: reading only finds the end of the connection, and whatever else
      // comes (an error of a request never made, a mapping notice) is dropped.
      events_(connection_, nullptr) {}

} // namespace druvel::root
