#include "app/uiqt/XlibIOErrors.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace druvel::uiqt {

namespace {

using XlibIOErrorHandler = int (*)(Display*);
using XlibIOErrorExitHandler = void (*)(Display*, void*);

std::atomic<XlibConnectionEnd> connectionEnd{nullptr};

[[noreturn]] void endBrokenConnection() {
    if (const XlibConnectionEnd end = connectionEnd.load()) {
        end();
    }
    std::_Exit(1); // an end that returned: Xlib must not carry on either way
}

int xlibIOError(Display*) { endBrokenConnection(); }
void xlibIOErrorExit(Display*, void*) { endBrokenConnection(); }

} // namespace

void endOnBrokenXlibConnections(XlibConnectionEnd end) {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return;
    }
    connectionEnd.store(end);
    if (auto setHandler = reinterpret_cast<XlibIOErrorHandler (*)(XlibIOErrorHandler)>(dlsym(xlib, "XSetIOErrorHandler"))) {
        setHandler(&xlibIOError);
    }
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (auto setExitHandler = reinterpret_cast<void (*)(Display*, XlibIOErrorExitHandler, void*)>(
            dlsym(xlib, "XSetIOErrorExitHandler"));
        setExitHandler != nullptr && x11 != nullptr && x11->display() != nullptr) {
        setExitHandler(x11->display(), &xlibIOErrorExit, nullptr);
    }
    dlclose(xlib); // Qt's platform keeps it loaded
}

} // namespace druvel::uiqt
