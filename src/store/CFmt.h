#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <glibmm/object.h>
#include <glibmm/property.h>
#include <glibmm/refptr.h>
#include <glibmm/ustring.h>

#include "core/CardTypes.h"

class CAppDatabase;
class CCompiledFormat;

/// One format as stored and listed. The texts are properties so that list views bind to
/// them; they change only through CAppDatabase, after the table has taken the change.
class CFmt : public Glib::Object {
public:
    static Glib::RefPtr<CFmt> create(int64_t id, const Glib::ustring& title, const Glib::ustring& description,
                                     const Glib::ustring& pattern, const Glib::ustring& params, bool favorites);

    int64_t GetId() const { return m_nId; }
    Glib::ustring GetTitle() const { return m_Title.get_value(); }
    Glib::ustring GetDescription() const { return m_Description.get_value(); }
    Glib::ustring GetPattern() const { return m_Pattern.get_value(); }
    Glib::ustring GetParams() const { return m_Params.get_value(); }
    bool GetFavorites() const { return m_Favorites.get_value(); }

    Glib::PropertyProxy_ReadOnly<Glib::ustring> property_title() const { return m_Title.get_proxy(); }
    Glib::PropertyProxy_ReadOnly<Glib::ustring> property_pattern() const { return m_Pattern.get_proxy(); }
    Glib::PropertyProxy_ReadOnly<Glib::ustring> property_params() const { return m_Params.get_proxy(); }
    /// Carries no value: each toggle tells bound views to ask GetLastKey again.
    Glib::PropertyProxy_ReadOnly<bool> property_last_key() const { return m_LastKeyToggle.get_proxy(); }
    Glib::PropertyProxy_ReadOnly<bool> property_favorites() const { return m_Favorites.get_proxy(); }

    /// Marks the format for DeleteSelFormats and FindSelectedFormat.
    bool IsSelected() const { return m_fSelected; }
    void SetSelected(bool selected) { m_fSelected = selected; }

    /// The key text that `card` gives; empty when the format cannot make one. Computed once and
    /// kept until UpdateLastKey (CAppDatabase::UpdateFormatLastKeys for every format): the card
    /// is read only when nothing is cached, so whoever owns the last card invalidates on change.
    /// The texts are compiled on the first call and the compiled form is kept until they change,
    /// so that a new card costs only formatting, whatever the size of the library.
    const std::string& GetLastKey(const CardUID& card);
    void UpdateLastKey();
    /// The key text of `card` through the compiled form GetLastKey keeps. Throws what FormatKey
    /// of the texts throws: CZParserException for the parameters, CFormatKeyException for the pattern.
    std::string FormatKey(const CardUID& card);

    /// How many times the pattern and parameters have been compiled: once, then again only after
    /// they change. Lets tests see the compiled form kept.
    unsigned GetCompileCount() const { return m_nCompiles; }

    ~CFmt() override;

private:
    friend class CAppDatabase;

    CFmt(int64_t id, const Glib::ustring& title, const Glib::ustring& description, const Glib::ustring& pattern,
         const Glib::ustring& params, bool favorites);

    /// Called by CAppDatabase after it has set a new pattern or new parameters.
    void _KeyTextsChanged();
    /// Compiles the texts unless they are compiled already; throws their error, every time.
    CCompiledFormat& _Compiled();

    int64_t m_nId;
    Glib::Property<Glib::ustring> m_Title;
    Glib::Property<Glib::ustring> m_Description;
    Glib::Property<Glib::ustring> m_Pattern;
    Glib::Property<Glib::ustring> m_Params;
    Glib::Property<bool> m_LastKeyToggle;
    std::string m_sLastKey;
    Glib::Property<bool> m_Favorites;
    bool m_fSelected = false;
    bool m_fLastKeyValid = false;
    // Parameters that do not compile stay so until they change: their error is remembered, and
    // they are not compiled again.
    std::exception_ptr m_CompileError;
    unsigned m_nCompiles = 0;
    // Made on first use only: a long library is mostly rows nobody scrolls to.
    std::unique_ptr<CCompiledFormat> m_pCompiled;
};
