// This program's sound settings, given by dsound/CMakeLists.txt for each program.
#include "dsound/objects.h"

DSOUNDVARIANT G_DSOUNDVARIANT = {DSOUND_LEAD_SHIFT, DSOUND_BLOCK_COUNT, DSOUND_REFUSE_WITHOUT_OUTPUT != 0};
