#pragma once

#include <functional>
#include <memory>
#include <string>

#include <netdb.h>

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

/// getaddrinfo that the caller can abandon: an address in numbers is read at once, a name is
/// looked up on a thread of its own while the caller asks `cancelled` every 50 ms. A DNS server
/// that drops queries keeps the resolver waiting for seconds; a stop or a port change must not.
/// Returns getaddrinfo's code with `result` filled on success, or EAI_CANCELED once `cancelled`
/// said so (the lookup then ends alone and frees what it found).
int LookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
               const std::function<bool()>& cancelled, AddrInfoPtr& result);
