#pragma once

#include <cstdint>

struct wl_interface;

// The data-control protocols as libwayland-client needs them: what wayland-scanner would make of
// their XML, written out for the few requests and events used here. ext-data-control-v1 (the
// standard one, in wayland-protocols' staging area) and wlr-data-control-unstable-v1 (wlroots,
// KDE) have the same shape under different names.

/// One family's four interfaces.
struct SDataControlProtocol {
    const char* managerName; ///< the global's interface name
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};

/// ext-data-control-v1 first: where a compositor offers both, the standard one is taken.
extern const SDataControlProtocol kDataControlProtocols[2];

namespace DataControl {
// The opcodes of the requests sent here, in the order the protocols list their requests.
inline constexpr uint32_t kManagerCreateDataSource = 0;
inline constexpr uint32_t kManagerGetDataDevice = 1;
inline constexpr uint32_t kDeviceSetSelection = 0;
inline constexpr uint32_t kSourceOffer = 0;
inline constexpr uint32_t kSourceDestroy = 1;
inline constexpr uint32_t kOfferDestroy = 1;
} // namespace DataControl
