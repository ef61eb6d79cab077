// Definitions of the process-wide globals.
#include "app/globals.h"

std::wstring g_installDir;
