// This program's sound settings, given by dsound/CMakeLists.txt for each program, and the
// queue the player chose.
#include "dsound/audio.h"
#include "dsound/dsound.h"
#include "dsound/objects.h"
#include "ground/settings.h"
#include "win32/user32.h"

DSOUNDVARIANT G_DSOUNDVARIANT = {DSOUND_LEAD_SHIFT, DSOUND_BLOCK_COUNT, DSOUND_STEADY_BLOCK_COUNT,
                                 DSOUND_REFUSE_WITHOUT_OUTPUT != 0};

void PREPARESOUND() {
    bool steady = settings::current().queue == settings::SoundQueue::STEADY;
    if (steady) G_DSOUNDVARIANT.blockcount = G_DSOUNDVARIANT.steadyblockcount;
    AudioPrepare(steady);
    SET_AFTER_MESSAGE_LOOP(SoundWait);
}
