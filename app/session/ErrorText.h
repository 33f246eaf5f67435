#pragma once

#include <exception>
#include <string>

namespace druvel::session {

// The text of a caught error as a person reads it in event lines, the menu and the windows: a
// sentence in Traditional Chinese for the errors the host knows (the keyring's, screen capture's,
// the listener's), never a case name with a status number; any other error's what(), and a
// sentence of its own for something that is not an exception. The debug form of an error stays in the log.
std::string errorText(const std::exception_ptr& error);

} // namespace druvel::session
