#pragma once

#include <filesystem>
#include <string>

/// A fresh folder under the system's temporary folder, removed with everything in it when the
/// object goes, so that no test sees another's files or leaves its own behind.
class CTempDir {
public:
    /// Throws std::runtime_error when the folder cannot be made.
    explicit CTempDir(const std::string& prefix = "keyslate");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Dir() const { return m_Dir; }
    /// The path of `name` inside the folder.
    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }

private:
    std::filesystem::path m_Dir;
};
