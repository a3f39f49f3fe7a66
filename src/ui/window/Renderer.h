#pragma once

#include <filesystem>

/// Where the kernel lists the graphics devices that can render.
inline constexpr const char* kRenderNodeDir = "/dev/dri";

/// True when `driDir` holds a render node (renderD*): a GPU that OpenGL can use. Without one, GL
/// runs on the processor (llvmpipe).
bool HasRenderNode(const std::filesystem::path& driDir = kRenderNodeDir);

/// Before GTK starts: on a machine without a GPU, draws with cairo instead of GL emulated on the
/// processor. The operator's own GSK_RENDERER always wins. Drawing with cairo (by this choice or
/// the operator's), GDK is told not to open GL at all (GDK_DEBUG=gl-disable) unless the operator
/// set GDK_DEBUG.
void PreferCairoWithoutGpu(const std::filesystem::path& driDir = kRenderNodeDir);
