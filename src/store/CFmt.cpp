#include "store/CFmt.h"

#include <exception>

#include "format/FormatKey.h"

Glib::RefPtr<CFmt> CFmt::create(int64_t id, const Glib::ustring& title, const Glib::ustring& description,
                                const Glib::ustring& pattern, const Glib::ustring& params, bool favorites)
{
    return Glib::make_refptr_for_instance(new CFmt(id, title, description, pattern, params, favorites));
}

CFmt::CFmt(int64_t id, const Glib::ustring& title, const Glib::ustring& description, const Glib::ustring& pattern,
           const Glib::ustring& params, bool favorites)
    : Glib::ObjectBase(typeid(CFmt)),
      m_nId(id),
      m_Title(*this, "title", title),
      m_Description(*this, "description", description),
      m_Pattern(*this, "pattern", pattern),
      m_Params(*this, "params", params),
      m_LastKeyToggle(*this, "last_key", false),
      m_Favorites(*this, "favorites", favorites)
{
}

const std::string& CFmt::GetLastKey(const CardUID& card)
{
    if (!m_fLastKeyValid) {
        try {
            m_sLastKey = FormatKey(m_Pattern.get_value(), m_Params.get_value(), card);
        } catch (const std::exception&) {
            // A format the engine rejects simply has no key to show.
            m_sLastKey.clear();
        }
        m_fLastKeyValid = true;
    }
    return m_sLastKey;
}

void CFmt::UpdateLastKey()
{
    m_fLastKeyValid = false;
    m_LastKeyToggle.set_value(!m_LastKeyToggle.get_value());
}
