#include "Emulated/ring.h"

uintptr_t RENDERTID;
