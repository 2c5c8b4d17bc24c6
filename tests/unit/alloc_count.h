// Counts the heap allocations the unit program makes while counting is on.
#pragma once

void START_COUNTING_ALLOCATIONS();
// Stops counting; returns how many allocations were made since the start.
long STOP_COUNTING_ALLOCATIONS();
