/*
 * Frees memory PC/SC allocated, if any, when the owner goes.
 */
#include "CAutoScardMemory.h"

CAutoScardMemory::~CAutoScardMemory()
{
    if (m_pMemory != nullptr)
        SCardFreeMemory(m_hContext, m_pMemory);
}
