// Whether a path may be the run's log. The log is written by whoever runs
// the launcher, a deployment tool's SYSTEM included, so its path must name a
// plain file on a drive or a share and nothing else: no device, pipe or
// volume, no stream of a file, and none of the package's own files.
#pragma once

#include "launcher/installer_path.h"

enum class LogPathVerdict {
    USABLE,
    NOT_FULL,        // not "C:\..." or "\\server\share\...", whatever the current folder
    NOT_A_FILE,      // a device, a namespace path, a pipe's share, a stream, a folder
    PACKAGE_FILE,    // the launcher, its settings file or an installer
    TOO_LONG,        // past what a program may open without long-path support
};

// Decides on `path` (expanded). When it is usable, its full form, the one to
// open, is in `full`. `launcher` is the launcher's own path and `folder` its
// folder, ending in a backslash.
LogPathVerdict CheckLogPath(const char16_t* path, const char16_t* launcher, const char16_t* folder,
                            InstallerPathText& full);
