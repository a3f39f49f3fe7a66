/*
 * Names the group owning a device file: stat gives its group id, and the reentrant getgrgid_r
 * looks up the name in a 4096-byte buffer.
 */
#include "core/DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>

#include <vector>

std::string DeviceGroupName(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_gid == 0)
        return {};
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->gr_name;
}
