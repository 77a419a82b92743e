// The launcher never starts itself. A launcher named like the installer (or
// reached as it through a hard link or a short name), a copy of it, or
// another build of it would start itself again and again, each waiting for
// the next; a build that refuses itself would end with status 8, which the
// first launcher could only read as the installer's "8 installed".
#pragma once

#include "console/console_print.h"
#include "launcher/installer_path.h"

// True when the file at `installerPath` may be started. It may not when it
// holds the same bytes as the launcher's own file at `launcherPath` (which
// covers the file itself under any name), or when its version record
// carries the launcher's identity (launcher/version_record.h), read with
// the file loaded as data, never run. Then prints one line saying which,
// sets `status` and returns false.
//
// What cannot be read proves nothing: an installer that cannot be opened,
// read or loaded is left to process creation, which reports it as before.
// A launcher that cannot read its own file cannot compare, and starts
// nothing.
bool InstallerIsNotTheLauncher(const Console& console, const InstallerPathText& launcherPath,
                               const InstallerPathText& installerPath, int& status);

// A launcher started by a launcher in the installer's place starts
// nothing, whatever its file holds: neither check above knows an edited copy
// of a build, which would then refuse its own file with status 8, read by
// the first launcher as the installer's "8 installed". The launcher marks
// the environment that the installer inherits with the installer's full
// path; a launcher whose own path is that path prints one line and starts
// nothing (LAUNCH_STARTED_BY_A_LAUNCHER). A launcher further down, started
// by a real installer, runs as it would anywhere.
bool StartedByALauncher(const Console& console, const char16_t* launcherPath);

// Marks the launcher's environment with `installerPath` before it starts
// the installer. False, having printed one line, when it cannot: the
// installer is not started.
bool MarkTheInstallersEnvironment(const Console& console, const InstallerPathText& installerPath);
