#pragma once

/// Manual-reset wake-up events over eventfd, shared by the worker threads.
int createEvent(bool initialState);
bool setEvent(int fd);
bool resetEvent(int fd);
/// True when the event is set; does not clear it. On timeout returns false with errno 0.
bool waitForEvent(int fd, int timeoutMs);
