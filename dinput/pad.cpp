// Placeholder until the controller layer lands.
#include "dinput/pad.h"

void POLLPADS() {}
void SETPADFOCUS(bool) {}
