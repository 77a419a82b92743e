// The package's settings, read from drvsetup.ini beside the launcher: the
// installer's default arguments and the run's log. Without the file the
// launcher runs as it always has.
//
//   [drvsetup]
//   arguments=/q /se
//   log=%TEMP%\drvsetup.log
#pragma once

#include "launcher/installer_path.h"
#include "text/fixed_wide_text.h"

struct Settings {
    // Put before the caller's arguments, as written; empty: none.
    LauncherText arguments;
    // The log's full path, its environment variables expanded; empty: none.
    InstallerPathText log;
    // The launcher's folder, where the file was looked for.
    InstallerPathText folder;
};

// Fills `settings` from the file beside the running executable. Returns 0
// when the launcher goes on (no file is no settings; a log that cannot be
// used is said in one line and left out); otherwise prints why the file
// cannot be used and returns the launcher's status for it
// (launcher/exit_status.h), so that nothing runs without the package's
// arguments.
int ReadSettings(Settings& settings);
