#include "identify/installer_choice.h"

#include "identify/release_texts.h"

bool IsXpProfessionalX64(const OsSnapshot& facts)
{
    return facts.ServerR2 == 0 && (facts.wSuiteMask & os::SUITE_STORAGE_SERVER) == 0 &&
           (facts.wSuiteMask & os::SUITE_WH_SERVER) == 0 && IsWorkstation(facts) &&
           facts.wProcessorArchitecture == os::ARCHITECTURE_AMD64;
}

// release        installer
// 5.0, 5.1       dpinst.exe, whatever the architecture
// 5.2            dpinst64.exe on XP Professional x64 alone, else none
// 5.3 and later  none
// 6 and later    by the architecture: x64 dpinst64.exe, x86 dpinst.exe,
//                any other (Itanium, ARM64, ...) none
const char16_t* ChooseInstaller(const OsSnapshot& facts)
{
    if (facts.dwMajorVersion == 5) {
        switch (facts.dwMinorVersion) {
        case 0:
        case 1: return INSTALLER_32_BIT;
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
