#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// A text of the preset table; the pointer stays valid while the program runs.
struct SPresetText {
    std::size_t length = 0;
    const char* text = "";

    std::string_view view() const { return {text, length}; }
    std::string str() const { return {text, length}; }
};

struct SPresetFormat {
    SPresetText title;
    SPresetText pattern;
    SPresetText params;
    SPresetText description;
};

/// The formats shipped with the program, in the order a new database lists them.
class CPresetFormats {
public:
    static constexpr std::size_t kCount = 58;

    virtual ~CPresetFormats() = default;

    /// The one table, built with the translations of the moment on first use.
    static CPresetFormats& get_formats();

    std::size_t size() const { return kCount; }
    const SPresetFormat& operator[](std::size_t index) const { return m_Formats[index]; }
    const SPresetFormat* begin() const { return m_Formats.data(); }
    const SPresetFormat* end() const { return m_Formats.data() + kCount; }

    /// Index of the row whose title, translated or not, is `title`; -1 when none is.
    int FindByTitle(std::string_view title) const;

private:
    CPresetFormats();

    std::array<SPresetFormat, kCount> m_Formats;
};

extern std::unique_ptr<CPresetFormats> g_PresetFormats;
