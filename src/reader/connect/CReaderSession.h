#pragma once

#include "core/CardTypes.h"

class CCardSink;
class CReaderLink;

/// The work of one reader command set on the connection thread. A session lives as long as the
/// thread, so what it learnt of the cards (the last Temic card, a working read parameter)
/// outlasts a reconnect; Prepare starts each connection.
class CReaderSession {
public:
    CReaderSession(CReaderLink& link, CCardSink& sink) : m_Link(link), m_Sink(sink) {}
    virtual ~CReaderSession() = default;
    CReaderSession(const CReaderSession&) = delete;
    CReaderSession& operator=(const CReaderSession&) = delete;

    /// Puts a reader just identified as `model` into this command set and looks for a card.
    /// Throws on failure; the connection attempt then fails.
    virtual void Prepare(ReaderModel model, unsigned int version) = 0;
    /// One pass of the thread's main loop while connected; lowers the link's poll timeout to
    /// the time of the next due action.
    virtual void DoWork() = 0;
    /// Runs before the port closes; `fast` when the port has already failed.
    virtual void Close(bool fast) { (void)fast; }
    /// Runs on a port just opened, before its reader is asked who it is: a reader that an earlier
    /// connection of this session left in a mode of its own may not hear that question.
    virtual void BeforeIdentify() {}

protected:
    CReaderLink& m_Link;
    CCardSink& m_Sink;
};
