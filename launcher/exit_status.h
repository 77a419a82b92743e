// The launcher's exit statuses. Anything but LAUNCH_COMPLETED means that no
// installer ran to its end as far as the launcher can tell.
#pragma once

constexpr int LAUNCH_COMPLETED = 0;         // the installer ran and has ended
constexpr int LAUNCH_UNSUPPORTED = 1;       // refused platform, or version unknown
constexpr int LAUNCH_NO_INSTALLER = 2;      // no installer suits this machine
constexpr int LAUNCH_LINE_TOO_LONG = 3;     // the installer's command line does not fit
constexpr int LAUNCH_START_FAILED = 4;      // the installer could not be started
constexpr int LAUNCH_NO_INSTALLER_PATH = 5; // the launcher's own folder is unknown or too long
constexpr int LAUNCH_WAIT_FAILED = 6;       // started, but its end could not be awaited
