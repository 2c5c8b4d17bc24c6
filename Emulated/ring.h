// The render command ring: all OpenGL work is posted here and executed in posting order by
// the thread that owns the OpenGL context.
#pragma once
#include <stdint.h>

// Identity of the thread that runs the ring (0 until the guest creates its window or a
// render thread is started).
extern uintptr_t RENDERTID;
