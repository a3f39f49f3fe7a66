/*
 * Implements one format: properties hold its texts for list views, a lazily compiled form turns a
 * card into key text, and the last key is cached until UpdateLastKey toggles the last_key
 * property. _KeyTextsChanged drops the compiled form and any remembered compile error before
 * invalidating the cache, so the next call compiles the new texts.
 */
#include "store/CFmt.h"

#include <exception>

#include "format/CCompiledFormat.h"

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

CFmt::~CFmt() = default;

const std::string& CFmt::GetLastKey(const CardUID& card)
{
    if (m_fLastKeyValid)
        return m_sLastKey;
    // Marked valid before formatting, so a failure also caches its empty key and is not retried
    // until UpdateLastKey.
    m_fLastKeyValid = true;
    // A format the engine rejects simply has no key to show.
    try {
        _Compiled().Format(card, m_sLastKey);
    } catch (const std::exception&) {
        // Cleared so that the cached key is empty after any failure, whatever Format left in it.
        m_sLastKey.clear();
    }
    return m_sLastKey;
}

std::string CFmt::FormatKey(const CardUID& card)
{
    return _Compiled().Format(card);
}

CCompiledFormat& CFmt::_Compiled()
{
    // A remembered error is thrown again without compiling, so m_nCompiles does not grow.
    if (m_CompileError)
        std::rethrow_exception(m_CompileError);
    if (!m_pCompiled) {
        // Counted before the attempt, so a compile that fails still counts once.
        ++m_nCompiles;
        try {
            m_pCompiled = std::make_unique<CCompiledFormat>(m_Pattern.get_value().raw(), m_Params.get_value().raw());
        } catch (const CZParserException&) {
            m_CompileError = std::current_exception();
            throw;
        }
    }
    return *m_pCompiled;
}

void CFmt::_KeyTextsChanged()
{
    // Cleared before UpdateLastKey, because views woken by the toggle call GetLastKey at once and
    // must reach the new texts.
    m_pCompiled.reset();
    m_CompileError = nullptr;
    UpdateLastKey();
}

void CFmt::UpdateLastKey()
{
    m_fLastKeyValid = false;
    // Flipping makes the value differ every time, so every call changes the property and tells
    // bound views.
    m_LastKeyToggle.set_value(!m_LastKeyToggle.get_value());
}
