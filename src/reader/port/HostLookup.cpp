/*
 * Resolves a host and service, first as a numeric address in the caller's thread and otherwise on
 * a detached thread, while the caller polls the cancel callback; both sides share an SLookup
 * through a shared_ptr.
 */
#include "HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// What the lookup thread and the caller share; the last of them to let go frees it.
struct SLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    addrinfo* found = nullptr;

    ~SLookup()
    {
        if (found)
            ::freeaddrinfo(found);
    }
};

} // namespace

int LookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
               const std::function<bool()>& cancelled, AddrInfoPtr& result)
{
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &numeric, &found);
    // EAI_NONAME here means the host is not numeric; success and any other error return at once.
    if (rc != EAI_NONAME) {
        result.reset(found);
        return rc;
    }
    const auto lookup = std::make_shared<SLookup>();
    // The thread copies its strings and hints and holds its own reference, so a cancelled caller
    // may return while it runs.
    std::thread([lookup, host, service, hints] {
        addrinfo* list = nullptr;
        const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        std::lock_guard lock(lookup->mutex);
        lookup->rc = code;
        lookup->found = list;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        if (cancelled && cancelled())
            return EAI_CANCELED;
        lookup->done.wait_for(lock, std::chrono::milliseconds(50));
    }
    result.reset(lookup->found);
    // Nulled so that ~SLookup does not free the list that result now owns.
    lookup->found = nullptr;
    return lookup->rc;
}
