// Works out which Windows release this is, for the user and for the choice of
// driver installer. It prints nothing: the launcher says what it found.
#pragma once

#include "platform/platform.h"
#include "text/fixed_wide_text.h"

enum IdentifyResult {
    SYSTEM_IDENTIFIED,
    // Not NT 5.0 or later.
    SYSTEM_NOT_SUPPORTED,
    // GetVersionExW failed, with `error`.
    VERSION_UNKNOWN,
};

struct Identification {
    IdentifyResult result;
    os::DWORD error;  // VERSION_UNKNOWN's; 0 otherwise
};

// Composes the display name into `DisplayName` and, when an installer suits
// the machine, copies its name into `CommandLine`; otherwise `CommandLine` is
// not written. Where the system is refused or its version unknown, neither
// buffer is written.
Identification IdentifySystem(LauncherText& DisplayName, LauncherText& CommandLine);
