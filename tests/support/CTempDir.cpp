/*
 * Creates a uniquely named folder under the system temporary folder and removes it, with its
 * contents, on destruction.
 */
#include "CTempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

CTempDir::CTempDir(const std::string& prefix)
{
    // mkdtemp fills in the six trailing X's in place, so pattern ends up as the created path.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("Cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    m_Dir = pattern;
}

CTempDir::~CTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_Dir, ignored);
}
