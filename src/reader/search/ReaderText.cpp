/*
 * Builds a reader's port list text from only those fields that differ from SReader's unknown
 * defaults, with the port name first.
 */
#include "reader/search/ReaderText.h"

#include "core/Convert.h"
#include "core/i18n.h"

Glib::ustring GetReaderInfoStr(const SReader& reader)
{
    Glib::ustring text;
    // The range check keeps a bad model from indexing kRdModelNames.
    if (reader.Model != RM_NONE && reader.Model < kRdModelCount)
        text += kRdModelNames[reader.Model];
    if (reader.SerialNumber != -1)
        text += Glib::ustring::sprintf(_(" s/n: %d"), reader.SerialNumber);
    if (reader.Version != 0)
        text += Glib::ustring::sprintf(_(" fw: %s"), version_to_str(reader.Version));
    return text;
}

Glib::ustring GetPortListItem(const SReader& reader)
{
    return reader.PortName + " - " + GetReaderInfoStr(reader);
}
