// The launcher never starts itself. A launcher named like the installer (or
// reached as it through a hard link or a short name) would start itself
// again and again, each waiting for the next.
#pragma once

#include "launcher/installer_path.h"

// True when the file at `installerPath` may be started: it is neither the
// launcher's own file at `launcherPath` (the same volume and file index,
// however each is named) nor a byte-for-byte copy of it. Otherwise prints
// one line saying why, sets `status` and returns false.
//
// An installer that cannot be opened is left to process creation, which
// reports it as before. A launcher that cannot read its own file cannot
// tell, and starts nothing.
bool InstallerIsNotTheLauncher(const InstallerPathText& launcherPath,
                               const InstallerPathText& installerPath, int& status);
