// Guest paths to host paths: Windows separators become "/", and each component takes the
// first of four letter-case variants under which it exists on the host.
#pragma once
#include <string>

// Resolves a guest path (null gives the empty string). A path that exists as written comes
// back unchanged. When a component exists in no variant, the path comes back as far as it
// was resolved, after a "Failed to find PATH '" or "Failed to find FILE '" message.
std::string RESOLVEFILENAME(const char* path);
