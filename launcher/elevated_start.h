// Starting the installer elevated, when process creation said that it needs
// administrator rights (ERROR_ELEVATION_REQUIRED): the launcher then runs
// without them, as where a policy turns off UAC's installer detection.
#pragma once

#include "platform/platform.h"

struct ElevatedStart {
    os::HANDLE process;  // the installer's process, to wait for; nullptr when none
    bool executed;       // Windows reported success (yet may have given no process)
    os::DWORD error;     // why not, when it did not
};

// Asks Windows to start `installerPath` with the verb "runas" and
// `parameters` (the text that follows the installer's name on its command
// line, so that its runtime splits it into the same arguments). Prints
// nothing.
ElevatedStart StartElevated(const char16_t* installerPath, const char16_t* parameters);
