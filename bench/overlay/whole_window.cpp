// The benchmark's baseline: the 3D overlay drawn over the whole window on every present, into
// screen textures of the internal format they once had (each upload swizzled to RGBA order).
#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"

static const bool whole_window = (OVERLAY_WHOLE_WINDOW = true);
static const int32_t old_texture_format = (SCREEN_TEXTURE_FORMAT = 4);
