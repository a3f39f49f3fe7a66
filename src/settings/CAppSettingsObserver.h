#pragma once

#include <cstdint>

/// Told about settings changes; the mask holds the change flags of CAppSettings.
class CAppSettingsObserver {
public:
    virtual ~CAppSettingsObserver() = default;
    virtual void OnAppSettingsChanged(uint32_t mask) = 0;
};

inline void DeliverChange(CAppSettingsObserver& observer, uint32_t mask)
{
    observer.OnAppSettingsChanged(mask);
}
