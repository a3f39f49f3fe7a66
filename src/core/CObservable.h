#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

/// Observer list with a pending change mask. Observers may add or remove observers (themselves
/// included) from inside a notification: additions wait until the outermost notification ends,
/// removals empty the slot so that the running loop never sees a dangling pointer.
///
/// Delivery calls the free function DeliverChange(TObserver&, uint32_t), found next to each
/// observer interface, so one template serves every interface.
template <class TObserver>
class CObservable {
public:
    void AddObserver(TObserver* observer)
    {
        if (m_nNotifyDepth == 0)
            m_Observers.push_back(observer);
        else
            m_AddedObservers.push_back(observer);
    }

    void RemoveObserver(TObserver* observer)
    {
        auto it = std::find(m_Observers.begin(), m_Observers.end(), observer);
        if (it != m_Observers.end()) {
            if (m_nNotifyDepth != 0) {
                *it = nullptr;
                m_fSlotsEmptied = true;
            } else {
                m_Observers.erase(it);
            }
        } else if (m_nNotifyDepth != 0) {
            std::erase(m_AddedObservers, observer);
        }
    }

    /// Delivers the pending mask (also when it is 0) and clears it.
    void NotifyObservers()
    {
        const uint32_t mask = m_nChanges;
        m_nChanges = 0;
        // The guard keeps the list consistent when an observer throws.
        CDepthGuard guard(*this);
        // Indexed: no observer joins m_Observers while the depth is above 0.
        for (std::size_t i = 0; i < m_Observers.size(); ++i)
            if (TObserver* observer = m_Observers[i])
                DeliverChange(*observer, mask);
    }

    std::size_t GetObserverCount() const
    {
        return static_cast<std::size_t>(std::count_if(m_Observers.begin(), m_Observers.end(),
                                                      [](const TObserver* o) { return o != nullptr; }));
    }

protected:
    CObservable() = default;
    ~CObservable() = default;

    void RaiseChange(uint32_t mask) { m_nChanges |= mask; }

private:
    class CDepthGuard {
    public:
        explicit CDepthGuard(CObservable& owner) : m_Owner(owner) { ++m_Owner.m_nNotifyDepth; }
        ~CDepthGuard() { m_Owner._EndNotify(); }
        CDepthGuard(const CDepthGuard&) = delete;
        CDepthGuard& operator=(const CDepthGuard&) = delete;

    private:
        CObservable& m_Owner;
    };

    void _EndNotify()
    {
        if (--m_nNotifyDepth != 0)
            return;
        m_Observers.insert(m_Observers.end(), m_AddedObservers.begin(), m_AddedObservers.end());
        m_AddedObservers.clear();
        if (m_fSlotsEmptied) {
            std::erase(m_Observers, nullptr);
            m_fSlotsEmptied = false;
        }
    }

    std::vector<TObserver*> m_Observers;
    std::vector<TObserver*> m_AddedObservers;
    uint32_t m_nNotifyDepth = 0;
    bool m_fSlotsEmptied = false;
    uint32_t m_nChanges = 0;
};
