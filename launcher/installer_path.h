// Where the installer is started from: the launcher's own folder, never a
// search. The launcher runs elevated, and a search would also look in the
// current folder and on PATH, some of which any user can write.
#pragma once

#include "console/console_print.h"
#include "platform/platform.h"
#include "text/fixed_wide_text.h"

using InstallerPathText = FixedWideText<os::PATH_UNITS>;

// The running executable's own path, read once for the run: the command
// line and the current folder say where the launcher was started from, not
// where it is.
struct LauncherLocation {
    InstallerPathText path;    // empty where it could not be read whole
    InstallerPathText folder;  // with its last backslash; empty where it names none
    os::DWORD length;          // as GetModuleFileNameW gave it: 0 failed, PATH_UNITS or more cut
    os::DWORD error;           // why it failed
};

// Fills `launcher`, printing nothing.
void LocateLauncher(LauncherLocation& launcher);

// Writes the full path of `installerName` in the launcher's folder into
// `installerPath`. Returns true when it did; otherwise prints why (the
// launcher's path cannot be read, names no folder, or a path would not fit)
// and returns false.
bool InstallerPathBesideLauncher(const Console& console, const LauncherLocation& launcher, InstallerPathText& installerPath,
                                 const char16_t* installerName);

// The folder of `installerPath` (a full path), its last backslash kept, so
// that a drive's root stays "C:\\", in `folder`.
void InstallerFolder(const char16_t* installerPath, InstallerPathText& folder);
