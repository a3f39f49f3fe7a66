#pragma once

#include <string>

/// The name of the group that owns the device file at `path`; empty when the file cannot be
/// looked at, its group has no name, or the group is root's (whom the operator never joins).
std::string DeviceGroupName(const std::string& path);
