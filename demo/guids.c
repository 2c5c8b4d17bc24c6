/* The interface and device identifiers the demo asks for, defined here once as a Windows
 * program gets them from dxguid.lib. */
#define INITGUID
#include "demo.h"
