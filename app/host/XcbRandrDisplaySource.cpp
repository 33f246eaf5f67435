#include "app/host/XcbRandrDisplaySource.h"

#include "app/input/RandrMonitors.h"
#include "app/input/XcbConnection.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/randr.h>

namespace druvel::host {

using input::XcbConnection;
using input::XcbReply;

namespace {

constexpr std::uint32_t edidLongs = 128; // 512 bytes: the base block and three extensions

std::vector<std::uint8_t> readEdid(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t edidAtom) {
    XcbReply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, edidLongs, 0, 0), nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    const std::uint8_t* data = xcb_randr_get_output_property_data(reply.get());
    const int length = xcb_randr_get_output_property_data_length(reply.get());
    return std::vector<std::uint8_t>(data, data + (length > 0 ? length : 0));
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Refresh rate of a mode: dot clock over the pixels of one frame, doubled for interlaced modes
// and halved for doublescan ones. 0 when the mode has no timings (virtual servers).
double modeRate(const xcb_randr_mode_info_t& mode) {
    double lines = mode.vtotal;
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0) {
        lines *= 2;
    }
    if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0) {
        lines /= 2;
    }
    if (mode.htotal == 0 || lines <= 0) {
        return 0;
    }
    return static_cast<double>(mode.dot_clock) / (static_cast<double>(mode.htotal) * lines);
}

struct OutputFacts {
    std::string name;
    double refreshRate = 0;
};

OutputFacts readOutput(xcb_connection_t* c, xcb_randr_output_t output,
                       const xcb_randr_get_screen_resources_current_reply_t* resources) {
    OutputFacts facts;
    XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, resources ? resources->config_timestamp : xcb_timestamp_t{XCB_CURRENT_TIME}),
        nullptr));
    if (!info) {
        return facts;
    }
    facts.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    if (info->crtc == XCB_NONE || resources == nullptr) {
        return facts;
    }
    XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) {
        return facts;
    }
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources);
    for (int i = 0; i < count; ++i) {
        if (modes[i].id == crtc->mode) {
            facts.refreshRate = modeRate(modes[i]);
            break;
        }
    }
    return facts;
}

} // namespace

struct XcbRandrDisplaySource::Watch {
    std::unique_ptr<XcbConnection> connection;
    std::function<void()> notice;
    std::uint8_t randrFirstEvent = 0;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};

    ~Watch() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    // Drains the events xcb has read; a notice for each RandR change.
    bool deliverPending() {
        xcb_connection_t* c = connection->get();
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7F;
            if ((type == randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrFirstEvent + XCB_RANDR_NOTIFY) &&
                !stopping.load()) {
                notice();
            }
        }
        return xcb_connection_has_error(c) == 0;
    }

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection->get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping.load() && deliverPending()) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
        }
    }
};

XcbRandrDisplaySource::XcbRandrDisplaySource(std::string displayName) : displayName_(std::move(displayName)) {}

XcbRandrDisplaySource::~XcbRandrDisplaySource() { unwatch(); }

std::vector<RandrMonitorRecord> XcbRandrDisplaySource::readMonitors() {
    std::unique_ptr<XcbConnection> connection;
    try {
        connection = std::make_unique<XcbConnection>(displayName_);
    } catch (const input::X11Error&) {
        return {};
    }
    xcb_connection_t* c = connection->get();
    const auto monitors = input::readRandrMonitors(c, connection->root());
    if (!monitors) {
        return {};
    }
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection->root()), nullptr));
    const xcb_atom_t edidAtom = internAtom(c, "EDID");

    std::vector<RandrMonitorRecord> out;
    for (const input::RandrMonitor& monitor : *monitors) {
        RandrMonitorRecord record;
        record.id = monitor.id.rawValue;
        record.name = input::atomName(c, monitor.nameAtom);
        record.x = monitor.x;
        record.y = monitor.y;
        record.width = monitor.width;
        record.height = monitor.height;
        record.primary = monitor.primary;
        if (!monitor.outputs.empty()) {
            const OutputFacts facts = readOutput(c, monitor.outputs.front(), resources.get());
            record.outputName = facts.name;
            record.refreshRate = facts.refreshRate;
            if (edidAtom != XCB_ATOM_NONE) {
                record.edid = readEdid(c, monitor.outputs.front(), edidAtom);
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

bool XcbRandrDisplaySource::watch(std::function<void()> notice) {
    unwatch();
    auto watch = std::make_shared<Watch>();
    try {
        watch->connection = std::make_unique<XcbConnection>(displayName_);
    } catch (const input::X11Error&) {
        return false;
    }
    xcb_connection_t* c = watch->connection->get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        return false;
    }
    watch->randrFirstEvent = randr->first_event;
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version) {
        return false;
    }
    xcb_randr_select_input(c, watch->connection->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // The selection is in place once the server has answered a request sent after it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    watch->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->wakeFd < 0) {
        return false;
    }
    watch->notice = std::move(notice);
    std::lock_guard lock(lock_);
    watch_ = watch;
    thread_ = std::thread([watch] { watch->run(); });
    return true;
}

void XcbRandrDisplaySource::unwatch() {
    std::shared_ptr<Watch> watch;
    std::thread thread;
    {
        std::lock_guard lock(lock_);
        watch = std::move(watch_);
        thread = std::move(thread_);
    }
    if (!watch) {
        return;
    }
    watch->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(watch->wakeFd, &one, sizeof one);
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // called from a notice: the thread holds the watch and ends by itself
    } else if (thread.joinable()) {
        thread.join();
    }
}

} // namespace druvel::host
