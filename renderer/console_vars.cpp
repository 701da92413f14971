// First cut: the settings at their defaults.
#include "console_vars.h"

ConsoleSettings g_cv;

void RegisterConsoleVariables(void) {}
void ReadConsoleVariables(void) {}
void ResetConsoleDefaults(void) {}
