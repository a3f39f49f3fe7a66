#include "ui/window/Renderer.h"

#include <cstdlib>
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
}
