// A program's version record (VS_VERSIONINFO), read as its resource holds
// it, and the identity that every build of the launcher carries in it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct VersionRecord {
    const char16_t* units;
    std::uint32_t count;
};

// Finds the version record of `module` (nullptr: the launcher's own).
// Returns false when it has none, or it cannot be read whole: the size its
// resource entry states may run past what is mapped of the file (a file cut
// short, or an entry that lies), which VirtualQuery tells.
bool FindVersionRecord(os::HMODULE module, VersionRecord& record);

// True when both records carry the same texts for FileDescription,
// InternalName, OriginalFilename and ProductName, in their first string
// table. Every build of the launcher, of whatever version, carries the same
// four; the version numbers are not compared. A text missing from either,
// or a record that does not hold together, is no match. `theirs` may be
// anything: nothing outside it is read.
bool SameLauncherIdentity(const VersionRecord& ours, const VersionRecord& theirs);
