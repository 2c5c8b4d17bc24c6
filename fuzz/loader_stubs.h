// What the loader needs from the rest of the platform, for programs that run the loader alone
// (the fuzz target and loader_lines): entry points that do nothing, and fatal stops that print
// their message and return to the caller of LINKGUEST as a LoaderStop instead of waiting.
#pragma once

struct LoaderStop {};
