#pragma once

namespace druvel::uiqt {

// What ends the process once Xlib finds its connection to the display broken. It must not return:
// Xlib would carry on with its default, which prints its own lines and exits.
using XlibConnectionEnd = void (*)();

// Qt's X11 platform talks to the display through Xlib as well as xcb (it flushes through Xlib at
// the end of every round of events, and sets window titles through it). When Xlib is the first to
// find the connection broken, its I/O error handler runs: Qt's, which ends in Xlib's default, which
// prints two lines of its own ("XIO:  fatal IO error …", "after N requests …") and exits. This puts
// handlers in their place that call `end` instead and never return to Xlib.
//
// The handlers go into the Xlib that Qt's platform loaded (found, not linked: the program makes no
// Xlib connection of its own); nothing happens when none is loaded, as on the offscreen platform.
// Xlib's exit handler (libX11 1.7 and later) is set on Qt's display too, for a handler put back by
// someone else that returns. Call it on the main thread after the QApplication is made.
void endOnBrokenXlibConnections(XlibConnectionEnd end);

} // namespace druvel::uiqt
