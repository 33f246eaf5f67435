#pragma once

#include <QString>

#include <optional>

namespace druvel::uiqt {

// Finds an installed font family that writes Traditional Chinese and adds it to the application
// font as the fallback for every character the default family lacks. None when no such family is
// installed (the interface would show empty boxes). Call after the QApplication exists.
std::optional<QString> ensureInterfaceFont();

} // namespace druvel::uiqt
