// Prints the settings a game started in the working directory would run with, and where each
// came from, after the messages about lines that cannot be used. The launcher's --check runs it
// in the game directory.
#include <stdio.h>

#include "ground/settings.h"
#include "window/window.h"

int main() {
    settings::set_key_check(window::key_name);
    settings::load_for_game(stdout);
    settings::report(settings::current(), stdout);
    return 0;
}
