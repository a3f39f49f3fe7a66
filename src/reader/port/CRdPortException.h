#pragma once

#include "core/MyStatus.h"

/// A failure of the port itself; owners close the port when they catch one.
class CRdPortException : public CMyException {
public:
    explicit CRdPortException(MyStatus status) : CMyException(status) {}
};
