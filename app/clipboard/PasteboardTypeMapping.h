#pragma once

// Which X11 selection targets stand for which pasteboard type. The one place of this mapping:
//
// | pasteboard type          | X11 targets (offered in this order; read in this order)        |
// |--------------------------|----------------------------------------------------------------|
// | public.utf8-plain-text   | UTF8_STRING, text/plain;charset=utf-8                          |
// | public.rtf               | text/rtf, application/rtf                                      |
// | public.html              | text/html                                                      |
// | public.png               | image/png                                                      |
// | public.tiff              | image/tiff                                                     |
// | public.jpeg              | image/jpeg                                                     |
// | public.file-url          | text/uri-list, x-special/gnome-copied-files                    |
// | anything else            | the type's own name as the target, and back                    |
//
// The last row carries the concealment markers: a password manager on X that offers the target
// "org.nspasteboard.ConcealedType" or "x-kde-passwordManagerHint" is seen under that same name.

#include <string>
#include <vector>

namespace druvel::appclipboard::PasteboardTypeMapping {

// The targets a type is offered and read under.
std::vector<std::string> targetsForType(const std::string& type);
// The type a target stands for.
std::string typeForTarget(const std::string& target);

} // namespace druvel::appclipboard::PasteboardTypeMapping
