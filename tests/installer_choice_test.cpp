// The one decision of which installer suits a release and architecture, row
// by row against the table of what each path leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "identify/installer_choice.h"
#include "platform_names.h"
#include "test_support.h"

namespace {

constexpr std::int32_t NOT_R2 = 0;
constexpr std::int32_t R2 = 1;
// Stands for a null result, so that a row expecting no installer still has text to compare and to
// print on failure.
const char* const NONE = "<none>";

// Holds the facts that differ from row to row; the loop below supplies the rest of the snapshot as
// constants.
struct Row {
    const char* name;
    os::DWORD major;
    os::DWORD minor;
    os::BYTE productType;
    os::WORD suiteMask;
    os::WORD architecture;
    std::int32_t serverR2;
    const char* installer;
};

TEST(ChooseInstaller, OneRowPerPath)
{
    // The 5.2 rows after XP Professional x64 each change one fact of that row: setting R2 alone,
    // for example, turns "dpinst64.exe" into no installer. A new 5.2 condition is best shown the
    // same way.
    const Row rows[] = {
        {"5.0 x86", 5, 0, SERVER, NO_SUITE, X86, NOT_R2, "dpinst.exe"},
        {"5.1 Itanium", 5, 1, WORKSTATION, NO_SUITE, IA64, NOT_R2, "dpinst.exe"},
        {"5.1 another architecture", 5, 1, WORKSTATION, NO_SUITE, ARM, NOT_R2, "dpinst.exe"},
        {"5.0 on x64: a compatibility mode", 5, 0, SERVER, NO_SUITE, X64, NOT_R2, "dpinst64.exe"},
        {"5.1 on x64: a compatibility mode", 5, 1, WORKSTATION, PERSONAL, X64, NOT_R2, "dpinst64.exe"},
        {"5.1 on ARM64: a compatibility mode", 5, 1, WORKSTATION, NO_SUITE, ARM64, NOT_R2, NONE},
        {"5.0 on ARM64: a compatibility mode", 5, 0, SERVER, NO_SUITE, ARM64, NOT_R2, NONE},
        {"5.2 XP Professional x64", 5, 2, WORKSTATION, NO_SUITE, X64, NOT_R2, "dpinst64.exe"},
        {"5.2 R2 x64 workstation", 5, 2, WORKSTATION, NO_SUITE, X64, R2, NONE},
        {"5.2 storage server bit", 5, 2, WORKSTATION, STORAGE_SERVER, X64, NOT_R2, NONE},
        {"5.2 home server bit", 5, 2, WORKSTATION, WH_SERVER, X64, NOT_R2, NONE},
        {"5.2 x64 server", 5, 2, SERVER, NO_SUITE, X64, NOT_R2, NONE},
        {"5.2 x86 workstation", 5, 2, WORKSTATION, NO_SUITE, X86, NOT_R2, NONE},
        {"5.3", 5, 3, WORKSTATION, NO_SUITE, X86, NOT_R2, NONE},
        {"6.0 x64", 6, 0, SERVER, NO_SUITE, X64, NOT_R2, "dpinst64.exe"},
        {"6.1 x86", 6, 1, WORKSTATION, NO_SUITE, X86, NOT_R2, "dpinst.exe"},
        {"6.2 Itanium", 6, 2, SERVER, NO_SUITE, IA64, NOT_R2, NONE},
        {"10.0 ARM64", 10, 0, WORKSTATION, NO_SUITE, ARM64, NOT_R2, NONE},
        {"10.0 x64", 10, 0, WORKSTATION, NO_SUITE, X64, NOT_R2, "dpinst64.exe"},
    };
    for (const Row& row : rows) {
        // A failed EXPECT_EQ does not end the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(row.name);
        // Filled by position, and not in Row's order: the suite mask comes before the product type
        // here. The fourth and fifth values are the same for every row, so no difference in
        // results can come from them.
        const OsSnapshot facts{os::PLATFORM_WIN32_NT, row.major,        row.minor,
                               2600,                  u"",              row.suiteMask,
                               row.productType,       row.architecture, row.serverR2};
        const char16_t* installer = ChooseInstaller(facts);
        // Null is tested before Show is called, and the std::string makes this a comparison of
        // text, not of pointers.
        EXPECT_EQ(installer == nullptr ? std::string(NONE) : Show(installer), row.installer);
    }
}

}  // namespace
