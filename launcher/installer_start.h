// Starting the driver installer, waiting until it has ended, and reading
// what it reported.
#pragma once

#include "console/console_print.h"
#include "launcher/installer_path.h"
#include "text/fixed_wide_text.h"

// Starts the installer at `applicationName` with `CommandLine`, which is
// handed to the platform as it is (process creation may write into it),
// announces it, and waits for it without a time limit. Where it needs
// administrator rights that the launcher lacks, Windows is asked to start
// it elevated, with `parameters`: the text after the installer's name on
// `CommandLine`, kept apart since process creation may have changed that.
// Returns the exit status (launcher/exit_status.h), the installer's own
// translated (launcher/installer_result.h).
int StartInstaller(const Console& console, const InstallerPathText& applicationName, LauncherText& CommandLine,
                   const char16_t* parameters);
