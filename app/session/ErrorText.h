#pragma once

#include <exception>
#include <string>

namespace druvel::session {

// The text of a caught error as event lines show it: the project's errors carry their description
// (case name with values) as what().
inline std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

} // namespace druvel::session
