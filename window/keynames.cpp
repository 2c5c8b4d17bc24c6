// Key names as the settings write them, to X key symbols. Needs Xlib's tables only, no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "window/window.h"

namespace window {

namespace {

void lower_case(char* text) {
    for (char* c = text; *c; c++) *c = char(tolower(static_cast<unsigned char>(*c)));
}

// Each word after an underscore with a capital first letter ("page_up" to "Page_Up"), the
// first word wholly in capitals when `first_in_capitals` ("kp_enter" to "KP_Enter").
void capitalise_words(char* text, bool first_in_capitals) {
    bool first_word = true, word_start = true;
    for (char* c = text; *c; c++) {
        if (*c == '_') {
            first_word = false;
            word_start = true;
            continue;
        }
        if (word_start || (first_word && first_in_capitals)) *c = char(toupper(static_cast<unsigned char>(*c)));
        word_start = false;
    }
}

// X's name for the key whatever case the player wrote it in: as written, in lower case
// ("space"), with capital words ("up", "page_up") or a capital prefix ("kp_enter").
KeySym lookup(const char* name) {
    KeySym symbol = XStringToKeysym(name);
    if (symbol != NoSymbol) return symbol;
    char spelled[64];
    snprintf(spelled, sizeof spelled, "%s", name);
    lower_case(spelled);
    if ((symbol = XStringToKeysym(spelled)) != NoSymbol) return symbol;
    capitalise_words(spelled, false);
    if ((symbol = XStringToKeysym(spelled)) != NoSymbol) return symbol;
    capitalise_words(spelled, true);
    return XStringToKeysym(spelled);
}

}  // namespace

uint32_t key_symbol(const char* name) {
    if (!name || !name[0]) return 0;
    KeySym symbol = lookup(name);
    // Letters are named by their unshifted symbol, whatever the case the player wrote.
    if (symbol != NoSymbol && !name[1]) {
        KeySym lower, upper;
        XConvertCase(symbol, &lower, &upper);
        symbol = lower;
    }
    return uint32_t(symbol);
}

bool key_name(const char* name, char* out, size_t size) {
    uint32_t symbol = key_symbol(name);
    const char* canonical = symbol ? XKeysymToString(symbol) : nullptr;
    if (!canonical || strlen(canonical) >= size) return false;
    snprintf(out, size, "%s", canonical);
    return true;
}

}  // namespace window
