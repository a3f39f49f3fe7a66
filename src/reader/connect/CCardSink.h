#pragma once

#include "core/CardTypes.h"
#include "core/SCardReadSettings.h"

/// What a command-set session tells the connection thread about cards, and the little it asks
/// of it. Called on the worker thread only.
class CCardSink {
public:
    /// Makes `info` the current card; a record with an identifier is queued for the window
    /// unless the connection is still being made.
    virtual void SetCardInfo(const CardInfo& info) = 0;
    /// A record with only a type and an identifier.
    void SetCardInfo(CardType type, const CardUID& uid)
    {
        CardInfo info;
        info.type = type;
        info.uid = uid;
        SetCardInfo(info);
    }
    /// Forgets the current card; false when there was none.
    virtual bool SetNoCard() = 0;
    /// Queues a card event without changing the current card.
    virtual void QueueCard(const CardInfo& info) = 0;
    virtual const CardInfo& CurrentCard() const = 0;
    bool HasCard() const { return CurrentCard().type != CT_NONE || CurrentCard().uid.length != 0; }
    /// True while a connection attempt runs.
    virtual bool IsConnecting() const = 0;
    /// The card-reading settings as the owner last handed them in.
    virtual SCardReadSettings ReadSettings() const = 0;

protected:
    ~CCardSink() = default;
};
