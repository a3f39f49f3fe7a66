#pragma once

#include <fstream>
#include <functional>
#include <string>

/// Writes an export through `write` into a file beside its target (`path`, ".csv" added when it
/// has no extension) that replaces the target only once complete, so that a failed export never
/// destroys the file exported last time. `write` gets the stream, the target and the partial
/// file's path. Returns the target; throws std::runtime_error naming it ("Cannot write ...").
std::string WriteCsvExport(
    const std::string& path,
    const std::function<void(std::ofstream& out, const std::string& target, const std::string& partial)>& write);
