find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Screen capture, encoding, colour conversion and the synthetic picture.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-damage xcb-xfixes xcb-randr xcb-xtest xcb-xinput)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(X265 REQUIRED IMPORTED_TARGET x265)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo fontconfig)
# libyuv (Debian ships no pkg-config file for it): the colour conversion benchmark's reference.
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(YUV::yuv UNKNOWN IMPORTED)
set_target_properties(YUV::yuv PROPERTIES IMPORTED_LOCATION ${YUV_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})

# The X11 input backend: XTest, XKB, XFixes and RandR through xcb; PNG for cursor images.
pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
pkg_check_modules(XCB_XKB REQUIRED IMPORTED_TARGET xcb-xkb)
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
pkg_check_modules(XCB_RANDR REQUIRED IMPORTED_TARGET xcb-randr)
# The host's own services: keeping the display awake.
pkg_check_modules(XCB_SCREENSAVER REQUIRED IMPORTED_TARGET xcb-screensaver)
pkg_check_modules(XCB_DPMS REQUIRED IMPORTED_TARGET xcb-dpms)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Text focus: AT-SPI2 (the atspi-2 module leaves GObject out of its libraries).
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
# System actions: the desktop's key bindings through GSettings, accelerator key names through xkbcommon.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
# The X11 clipboard: images through libpng, libjpeg-turbo and libtiff.
pkg_check_modules(JPEG IMPORTED_TARGET libturbojpeg)
if(NOT JPEG_FOUND)
  pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
endif()
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# Standalone Asio is header-only and ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(ASIO::asio INTERFACE IMPORTED)
set_target_properties(ASIO::asio PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ASIO_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED")
