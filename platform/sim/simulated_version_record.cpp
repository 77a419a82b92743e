#include "platform/sim/simulated_version_record.h"

namespace sim {

namespace {

void PadToFourBytes(std::u16string& units)
{
    if (units.size() % 2 != 0) units += u'\0';
}

}  // namespace

std::u16string VersionBlock(const std::u16string& key, const std::u16string& value, bool text,
                            const std::vector<std::u16string>& children)
{
    std::u16string block(3, u'\0');
    block += key;
    block += u'\0';
    PadToFourBytes(block);
    block += value;
    for (const std::u16string& child : children) {
        PadToFourBytes(block);
        block += child;
    }
    block[0] = static_cast<char16_t>(block.size() * 2);                     // bytes
    block[1] = static_cast<char16_t>(text ? value.size() : value.size() * 2);  // units of a text, else bytes
    block[2] = text ? 1 : 0;
    return block;
}

std::u16string VersionRecordOf(const VersionTexts& texts, const std::u16string& table)
{
    std::vector<std::u16string> strings;
    for (const auto& [key, value] : texts) {
        strings.push_back(VersionBlock(key, value + u'\0', true));
    }
    // VS_FIXEDFILEINFO: its signature and structure version, then zeros.
    std::u16string fixed(26, u'\0');
    fixed[0] = 0x04BD;
    fixed[1] = 0xFEEF;
    fixed[3] = 0x0001;
    const std::u16string translation = {0x0409, 0x04B0};
    return VersionBlock(u"VS_VERSION_INFO", fixed, false,
                        {VersionBlock(u"StringFileInfo", u"", true, {VersionBlock(table, u"", true, strings)}),
                         VersionBlock(u"VarFileInfo", u"", true,
                                      {VersionBlock(u"Translation", translation, false)})});
}

VersionTexts LauncherVersionTexts(const std::u16string& version)
{
    return {{u"FileDescription", u"Driver installer launcher"},
            {u"FileVersion", version},
            {u"InternalName", u"drvsetup"},
            {u"OriginalFilename", u"drvsetup.exe"},
            {u"ProductName", u"drvsetup"},
            {u"ProductVersion", version}};
}

const std::u16string& LauncherVersionRecord()
{
    static const std::u16string record = VersionRecordOf(LauncherVersionTexts(u"1.1.0.0"));
    return record;
}

}  // namespace sim
