// The launcher's exit statuses. Anything but LAUNCH_COMPLETED means that no
// installer was started.
#pragma once

constexpr int LAUNCH_COMPLETED = 0;         // the installer ran and has ended
constexpr int LAUNCH_UNSUPPORTED = 1;       // refused platform, or version unknown
constexpr int LAUNCH_NO_INSTALLER = 2;      // no installer suits this machine
constexpr int LAUNCH_LINE_TOO_LONG = 3;     // the installer's command line does not fit
constexpr int LAUNCH_START_FAILED = 4;      // the installer could not be started
