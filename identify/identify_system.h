// Works out which Windows release this is, for the user and for the choice of
// driver installer.
#pragma once

#include "text/fixed_wide_text.h"

// Composes the display name into `DisplayName` and, when an installer suits
// the machine, copies its name into `CommandLine`; otherwise `CommandLine` is
// not written.
//
// Returns 1 on success. Returns 0, after printing why, when the platform is
// not NT 5.0 or later, or when its version cannot be queried; neither buffer
// is written then.
int IdentifySystem(LauncherText& DisplayName, LauncherText& CommandLine);
