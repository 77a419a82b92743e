// The folder of a path, read from its text alone: never from what a buffer
// holds past the text's end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/installer_path.h"
#include "test_support.h"

namespace {

// A buffer on the heap of exactly the type's size, so that a unit read or
// written past it is caught (AddressSanitizer, memcheck).
struct Folder {
    InstallerPathText units;
};

TEST(InstallerFolder, TheFolderEndsAtTheTextsLastBackslash)
{
    struct Case {
        const char* name;
        std::u16string path;
        std::u16string folder;
    };
    const Case cases[] = {
        {"a plain folder", u"C:\\drivers\\dpinst64.exe", u"C:\\drivers\\"},
        {"a drive's root keeps its backslash", u"C:\\dpinst.exe", u"C:\\"},
        {"a network share", u"\\\\server\\share\\dpinst64.exe", u"\\\\server\\share\\"},
        {"a path that is a folder", u"C:\\drivers\\", u"C:\\drivers\\"},
        {"a bare name names no folder", u"dpinst.exe", u""},
        {"an empty path", u"", u""},
        {"the longest path, 259 units", std::u16string(246, u'd') + u"\\dpinst64.exe",
         std::u16string(246, u'd') + u"\\"},
        {"the longest path, a backslash last", std::u16string(258, u'd') + u"\\", std::u16string(258, u'd') + u"\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.path.size(), os::PATH_UNITS);
        // The path in a buffer of exactly its units and terminator; the
        // folder's buffer holds backslashes to its end, as left by an
        // earlier text: one read past the terminator lengthens the folder.
        const std::vector<char16_t> path(c.path.c_str(), c.path.c_str() + c.path.size() + 1);
        const auto folder = std::make_unique<Folder>();
        for (char16_t& unit : folder->units) unit = u'\\';
        InstallerFolder(path.data(), folder->units);
        EXPECT_EQ(Show(folder->units), Show(c.folder.c_str()));
    }
}

}  // namespace
