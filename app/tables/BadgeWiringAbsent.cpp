// Without the badge checks the engine starts no update check.
#include "MainStoryboard.h"

void installUpdateChecks(CSPavoEngine*) {}
