// Version records (VS_VERSIONINFO) for the simulation's programs, laid out
// as the resource compiler lays them out: a fixed part, "StringFileInfo"
// with one table of texts, and "VarFileInfo".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

using VersionTexts = std::vector<std::pair<std::u16string, std::u16string>>;

// One block: its key, its value (a text holds its terminator; binary data a
// unit per two bytes) and its children, each already laid out.
std::u16string VersionBlock(const std::u16string& key, const std::u16string& value, bool text,
                            const std::vector<std::u16string>& children = {});

// A whole record with these texts in one table named `table`.
std::u16string VersionRecordOf(const VersionTexts& texts, const std::u16string& table = u"040904B0");

// The texts of the launcher's own record at a version (launcher/resources/drvsetup.rc.in).
VersionTexts LauncherVersionTexts(const std::u16string& version);

// The launcher's own record at 1.1.0.0, which the simulation's launcher carries.
const std::u16string& LauncherVersionRecord();

}  // namespace sim
