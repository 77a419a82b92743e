#include "identify/installer_choice.h"

#include "identify/release_texts.h"

bool IsXpProfessionalX64(const OsSnapshot& facts)
{
    return facts.ServerR2 == 0 && (facts.wSuiteMask & os::SUITE_STORAGE_SERVER) == 0 &&
           (facts.wSuiteMask & os::SUITE_WH_SERVER) == 0 && IsWorkstation(facts) &&
           facts.wProcessorArchitecture == os::ARCHITECTURE_AMD64;
}

namespace {

// Releases 5.0 and 5.1 only ever ran on x86 and (XP's 64-bit edition) on
// Itanium. Reported on an x64 or ARM64 machine, they come from a
// compatibility mode, and the installer must still suit the machine.
const char16_t* CompatibilityModeInstaller(std::uint16_t architecture)
{
    if (architecture == os::ARCHITECTURE_AMD64) {
        return INSTALLER_64_BIT;
    }
    if (architecture == os::ARCHITECTURE_ARM64) {
        return nullptr;
    }
    return INSTALLER_32_BIT;
}

}  // namespace

// release        installer
// 5.0, 5.1       by the architecture: x64 dpinst64.exe, ARM64 none, any other
//                dpinst.exe
// 5.2            dpinst64.exe on XP Professional x64 alone, else none
// 5.3 and later  none
// 6 and later    by the architecture: x64 dpinst64.exe, x86 dpinst.exe,
//                any other (Itanium, ARM64, ...) none
const char16_t* ChooseInstaller(const OsSnapshot& facts)
{
    if (facts.dwMajorVersion == 5) {
        switch (facts.dwMinorVersion) {
        case 0:
        case 1: return CompatibilityModeInstaller(facts.wProcessorArchitecture);
        case 2: return IsXpProfessionalX64(facts) ? INSTALLER_64_BIT : nullptr;
        default: return nullptr;
        }
    }
    if (facts.dwMajorVersion >= 6) {
        const WordSizeChoice* wordSize = FindWordSize(facts.wProcessorArchitecture);
        return wordSize != nullptr ? wordSize->installer : nullptr;
    }
    return nullptr;
}
