// The benchmark's baseline: the 3D overlay drawn over the whole window on every present.
#include "Emulated/present.h"

static const bool whole_window = (OVERLAY_WHOLE_WINDOW = true);
