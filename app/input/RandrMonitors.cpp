#include "app/input/RandrMonitors.h"

#include "app/input/XcbConnection.h"

namespace druvel::input {

std::optional<std::vector<RandrMonitor>> readRandrMonitors(xcb_connection_t* c, xcb_window_t root) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        return std::nullopt;
    }
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    std::vector<RandrMonitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        RandrMonitor monitor;
        const int count = xcb_randr_monitor_info_outputs_length(m);
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
        monitor.outputs.assign(outputs, outputs + (count > 0 ? count : 0));
        monitor.id = protocol::DisplayID{count > 0 ? outputs[0] : m->name};
        monitor.nameAtom = m->name;
        monitor.x = m->x;
        monitor.y = m->y;
        monitor.width = m->width;
        monitor.height = m->height;
        monitor.primary = m->primary != 0;
        out.push_back(std::move(monitor));
    }
    return out;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE) {
        return {};
    }
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

} // namespace druvel::input
