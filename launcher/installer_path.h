// Where the installer is started from: the launcher's own folder, never a
// search. The launcher runs elevated, and a search would also look in the
// current folder and on PATH, some of which any user can write.
#pragma once

#include "platform/platform_constants.h"
#include "text/fixed_wide_text.h"

using InstallerPathText = FixedWideText<os::PATH_UNITS>;

// Writes the full path of the running executable into `launcherPath` and
// that of `installerName` in its folder into `installerPath`. Returns true
// when it did; otherwise prints why (the folder cannot be read, or a path
// would not fit) and returns false.
bool InstallerPathBesideLauncher(InstallerPathText& launcherPath, InstallerPathText& installerPath,
                                 const char16_t* installerName);

// The folder of `installerPath` (a full path), its last backslash kept, so
// that a drive's root stays "C:\\", in `folder`.
void InstallerFolder(const char16_t* installerPath, InstallerPathText& folder);
