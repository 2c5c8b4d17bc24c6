// Placeholder until screenshots land.
#include "Emulated/present.h"

void REQUESTSCREENSHOT() {}
