// Which driver installer suits this Windows, decided in one place.
#pragma once

#include "identify/os_snapshot.h"

// Release 5.2 as Windows XP Professional x64 Edition: not R2, no storage or
// home server, an x64 workstation.
bool IsXpProfessionalX64(const OsSnapshot& facts);

// The installer's name ("dpinst.exe" or "dpinst64.exe"), or nullptr when
// none suits the release and architecture.
const char16_t* ChooseInstaller(const OsSnapshot& facts);
