#pragma once

#include <cstdint>

/// Told about changes of the formats; bit 0x1 of the mask means the formats changed.
class CAppDatabaseObserver {
public:
    virtual ~CAppDatabaseObserver() = default;
    virtual void OnAppDatabaseChanged(uint32_t mask) = 0;
};

inline void DeliverChange(CAppDatabaseObserver& observer, uint32_t mask)
{
    observer.OnAppDatabaseChanged(mask);
}
