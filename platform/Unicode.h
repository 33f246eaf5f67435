#pragma once

#include <string>
#include <string_view>

namespace druvel::platform {

// The Unicode Normalization Form C of UTF-8 text (canonical decomposition, then canonical
// composition), as UTF-8. Texts that are canonically equivalent have the same NFC form, so names
// that users type on different devices compare and hash alike after this step. Ill-formed UTF-8
// sequences in the input come out as U+FFFD. Throws std::length_error for text of 2^31 bytes or
// more and std::runtime_error if the normalisation data cannot be loaded.
std::string nfc(std::string_view text);

// True when the two UTF-8 texts are canonically equivalent (their NFC forms are equal). This is not
// compatibility equivalence: the ligature "\uFB01" is not equivalent to "fi".
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// UTF-8 text in lower case by Unicode's full case mapping in the root locale (no language's special
// rules), so "İ" and "Σ" lower the same way on every machine.
std::string lowercased(std::string_view text);

} // namespace druvel::platform
