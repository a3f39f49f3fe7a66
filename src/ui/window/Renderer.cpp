#include "ui/window/Renderer.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

bool HasRenderNode(const std::filesystem::path& driDir)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(driDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

void PreferCairoWithoutGpu(const std::filesystem::path& driDir)
{
    // GL emulated on the processor (desk PCs and virtual machines without a GPU) compiles its
    // shaders at every start: about a second before the first frame is drawn and some 60 MB, for
    // a window of forms and a list that cairo draws in milliseconds.
    if (std::getenv("GSK_RENDERER") == nullptr && !HasRenderNode(driDir))
        setenv("GSK_RENDERER", "cairo", 0);
    // Even drawing with cairo, GDK opens GL at start to choose its visuals: without a GPU that is
    // the processor's GL and its compiler, some 60 MB resident and their loading time, for nothing.
    const char* renderer = std::getenv("GSK_RENDERER");
    if (renderer != nullptr && std::string_view(renderer) == "cairo" && std::getenv("GDK_DEBUG") == nullptr)
        setenv("GDK_DEBUG", "gl-disable", 0);
}
