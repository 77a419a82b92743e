// Where the installer is started from: the launcher's own folder, never a
// search. The launcher runs elevated, and a search would also look in the
// current folder and on PATH, some of which any user can write.
#pragma once

#include "platform/platform_constants.h"
#include "text/fixed_wide_text.h"

using InstallerPathText = FixedWideText<os::PATH_UNITS>;

// Writes the full path of `installerName` in the folder of the running
// executable into `path`. Returns true when it did; otherwise prints why
// (the folder cannot be read, or the path would not fit) and returns false.
bool InstallerPathBesideLauncher(InstallerPathText& path, const char16_t* installerName);
