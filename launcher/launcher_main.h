// The whole run of the launcher: identify, announce, start the installer,
// wait for it. Returns the exit status (launcher/exit_status.h).
#pragma once

// `arguments` holds `argumentCount` terminated UTF-16 texts; the first is the
// launcher's own name, the rest are passed on to the installer.
int LauncherMain(int argumentCount, const char16_t* const* arguments);
