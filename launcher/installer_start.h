// Starting the driver installer and waiting until it has ended.
#pragma once

#include "launcher/installer_path.h"
#include "text/fixed_wide_text.h"

// Starts the installer at `applicationName` with `CommandLine`, which is
// handed to the platform as it is (process creation may write into it),
// announces it, and waits for it without a time limit. Returns the exit
// status (launcher/exit_status.h); the installer's own status is not read.
int StartInstaller(const InstallerPathText& applicationName, LauncherText& CommandLine);
