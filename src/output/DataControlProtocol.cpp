/*
 * Writes out by hand the wl_interface tables that libwayland-client uses to marshal the ext and
 * wlr data-control protocols, two families with one shape. Each family's four interfaces name one
 * another through the argument type arrays, so the families are declared extern first, the message
 * tables take their addresses, and the families are defined last. kDataControlProtocols then
 * exposes both families with their global interface names, ext first.
 */
#include "output/DataControlProtocol.h"

#include <wayland-client.h>

namespace {

// The four interfaces of one family; the message tables point at each other, as generated code does.
struct SFamily {
    wl_interface manager, device, source, offer;
};

// Declared ahead so that the type arrays below can point at interfaces defined at the end of this
// namespace.
extern SFamily s_Ext;
extern SFamily s_Wlr;

// Messages with no object arguments point here; two entries cover the most arguments such a
// message has, "sh" with two.
const wl_interface* const s_NoTypes[] = {nullptr, nullptr};

// Types of each message's arguments, per family.
const wl_interface* const s_ExtCreateSource[] = {&s_Ext.source};
// Matches the signature "no": a new device object, then the wl_seat it belongs to.
const wl_interface* const s_ExtGetDevice[] = {&s_Ext.device, &wl_seat_interface};
const wl_interface* const s_ExtSource[] = {&s_Ext.source};
const wl_interface* const s_ExtOffer[] = {&s_Ext.offer};
const wl_interface* const s_WlrCreateSource[] = {&s_Wlr.source};
const wl_interface* const s_WlrGetDevice[] = {&s_Wlr.device, &wl_seat_interface};
const wl_interface* const s_WlrSource[] = {&s_Wlr.source};
const wl_interface* const s_WlrOffer[] = {&s_Wlr.offer};

// Requests are listed in opcode order; the DataControl constants index these arrays, so reordering
// entries would change what is sent.
const wl_message s_ExtManagerRequests[] = {
    {"create_data_source", "n", const_cast<const wl_interface**>(s_ExtCreateSource)},
    {"get_data_device", "no", const_cast<const wl_interface**>(s_ExtGetDevice)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
};
const wl_message s_ExtDeviceRequests[] = {
    {"set_selection", "?o", const_cast<const wl_interface**>(s_ExtSource)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
    {"set_primary_selection", "?o", const_cast<const wl_interface**>(s_ExtSource)},
};
const wl_message s_ExtDeviceEvents[] = {
    {"data_offer", "n", const_cast<const wl_interface**>(s_ExtOffer)},
    {"selection", "?o", const_cast<const wl_interface**>(s_ExtOffer)},
    {"finished", "", const_cast<const wl_interface**>(s_NoTypes)},
    {"primary_selection", "?o", const_cast<const wl_interface**>(s_ExtOffer)},
};
const wl_message s_WlrManagerRequests[] = {
    {"create_data_source", "n", const_cast<const wl_interface**>(s_WlrCreateSource)},
    {"get_data_device", "no", const_cast<const wl_interface**>(s_WlrGetDevice)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
};
const wl_message s_WlrDeviceRequests[] = {
    {"set_selection", "?o", const_cast<const wl_interface**>(s_WlrSource)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
    {"set_primary_selection", "2?o", const_cast<const wl_interface**>(s_WlrSource)},
};
const wl_message s_WlrDeviceEvents[] = {
    {"data_offer", "n", const_cast<const wl_interface**>(s_WlrOffer)},
    {"selection", "?o", const_cast<const wl_interface**>(s_WlrOffer)},
    {"finished", "", const_cast<const wl_interface**>(s_NoTypes)},
    {"primary_selection", "2?o", const_cast<const wl_interface**>(s_WlrOffer)},
};
// The source and the offer read the same in both families.
const wl_message s_SourceRequests[] = {
    {"offer", "s", const_cast<const wl_interface**>(s_NoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
};
// "sh" carries a MIME type string and a file descriptor.
const wl_message s_SourceEvents[] = {
    {"send", "sh", const_cast<const wl_interface**>(s_NoTypes)},
    {"cancelled", "", const_cast<const wl_interface**>(s_NoTypes)},
};
const wl_message s_OfferRequests[] = {
    {"receive", "sh", const_cast<const wl_interface**>(s_NoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(s_NoTypes)},
};
const wl_message s_OfferEvents[] = {
    {"offer", "s", const_cast<const wl_interface**>(s_NoTypes)},
};

// Each entry is the name, version, request count and table, then event count and table; the
// manager has no events, hence 0 and null.
SFamily s_Ext = {
    {"ext_data_control_manager_v1", 1, 3, s_ExtManagerRequests, 0, nullptr},
    {"ext_data_control_device_v1", 1, 3, s_ExtDeviceRequests, 4, s_ExtDeviceEvents},
    {"ext_data_control_source_v1", 1, 2, s_SourceRequests, 2, s_SourceEvents},
    {"ext_data_control_offer_v1", 1, 2, s_OfferRequests, 1, s_OfferEvents},
};
// The wlr manager and device are declared at version 2, the highest version their "2"-marked
// messages name.
SFamily s_Wlr = {
    {"zwlr_data_control_manager_v1", 2, 3, s_WlrManagerRequests, 0, nullptr},
    {"zwlr_data_control_device_v1", 2, 3, s_WlrDeviceRequests, 4, s_WlrDeviceEvents},
    {"zwlr_data_control_source_v1", 1, 2, s_SourceRequests, 2, s_SourceEvents},
    {"zwlr_data_control_offer_v1", 1, 2, s_OfferRequests, 1, s_OfferEvents},
};

} // namespace

// managerName repeats the manager interface's own name, so a registry global can be matched by
// string before binding.
const SDataControlProtocol kDataControlProtocols[2] = {
    {"ext_data_control_manager_v1", &s_Ext.manager, &s_Ext.device, &s_Ext.source, &s_Ext.offer},
    {"zwlr_data_control_manager_v1", &s_Wlr.manager, &s_Wlr.device, &s_Wlr.source, &s_Wlr.offer},
};
