// What the C runtime would do before main: read the launcher's own command
// line, split it into arguments, and run the launcher on them.
#pragma once

// Returns the launcher's exit status (launcher/exit_status.h).
int RunLauncher();
