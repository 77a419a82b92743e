#include "launcher/version_record.h"

namespace {

// A version record is a tree of blocks, each laid out as
//
//   WORD   its length in bytes, its children included
//   WORD   its value's length: in units for a text, else in bytes
//   WORD   its value's type: 1 a text, 0 binary
//   WCHAR  its key, terminated
//          padding to a multiple of 4 bytes
//          its value
//          padding to a multiple of 4 bytes
//          its children, each at a multiple of 4 bytes
//
// The launcher's texts sit in "VS_VERSION_INFO" > "StringFileInfo" > a
// table per language ("040904B0") > "ProductName" and the others.
// Offsets below count units from the record's start.
struct Block {
    std::uint32_t key;
    std::uint32_t value;
    std::uint32_t children;
    std::uint32_t end;
};

std::uint32_t Aligned(std::uint32_t offset)
{
    return offset + (offset & 1u);
}

// A block's header is three units; the smallest block adds an empty key's
// terminator.
constexpr std::uint32_t HEADER_UNITS = 3;
constexpr std::uint32_t SMALLEST_BLOCK_UNITS = HEADER_UNITS + 1;

// Reads the block at `offset`, which must lie whole below `limit`. A
// sibling's offset may pass its parent's end by the padding unit, a child's
// by a value length that lies: there is no room there at all.
bool ReadBlock(const VersionRecord& record, std::uint32_t offset, std::uint32_t limit, Block& block)
{
    if (offset > limit || limit - offset < HEADER_UNITS) {
        return false;
    }
    const char16_t* header = record.units + offset;
    const std::uint32_t units = (header[0] + 1u) / 2u;
    if (units < SMALLEST_BLOCK_UNITS || units > limit - offset) {
        return false;
    }
    block.end = offset + units;
    block.key = offset + HEADER_UNITS;
    std::uint32_t at = block.key;
    for (;; ++at) {
        if (at == block.end) return false;  // an unterminated key
        if (record.units[at] == 0) break;
    }
    block.value = Aligned(at + 1);
    const std::uint32_t valueUnits = header[2] == 1 ? header[1] : (header[1] + 1u) / 2u;
    block.children = Aligned(block.value + valueUnits);
    return true;
}

bool KeyIs(const VersionRecord& record, const Block& block, const char* key)
{
    std::uint32_t at = block.key;
    for (; *key != 0; ++at, ++key) {
        if (record.units[at] != static_cast<unsigned char>(*key)) return false;
    }
    return record.units[at] == 0;
}

// The child of `parent` named `key`; with `key` nullptr, its first child.
bool FindChild(const VersionRecord& record, const Block& parent, const char* key, Block& child)
{
    for (std::uint32_t offset = parent.children; ReadBlock(record, offset, parent.end, child);
         offset = Aligned(child.end)) {
        if (key == nullptr || KeyIs(record, child, key)) return true;
    }
    return false;
}

bool FindText(const VersionRecord& record, const char* key, Block& text)
{
    Block root;
    Block strings;
    Block table;
    return ReadBlock(record, 0, record.count, root) && FindChild(record, root, "StringFileInfo", strings) &&
           FindChild(record, strings, nullptr, table) && FindChild(record, table, key, text);
}

// A text value ends at its terminator or with its block.
bool SameText(const VersionRecord& a, const Block& x, const VersionRecord& b, const Block& y)
{
    for (std::uint32_t i = x.value, j = y.value;; ++i, ++j) {
        const char16_t ours = i < x.end ? a.units[i] : u'\0';
        const char16_t theirs = j < y.end ? b.units[j] : u'\0';
        if (ours != theirs) return false;
        if (ours == 0) return true;
    }
}

// Whether all `bytes` from `start` are mapped and may be read, across as
// many regions as they span. Loaded as data, a file is mapped as long as it
// is, so the size its resource entry states may run past its end.
bool MappedWhole(const void* start, os::DWORD bytes)
{
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
    if (bytes > ~at) {
        return false;  // past the end of the address space
    }
    const std::uintptr_t end = at + bytes;
    while (at < end) {
        os::MEMORY_BASIC_INFORMATION region;
        if (os::VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0 ||
            region.State != os::REGION_COMMITTED || (region.Protect & os::PAGES_READABLE) == 0 ||
            (region.Protect & os::PAGES_GUARDED) != 0) {
            return false;
        }
        const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= at) {
            return false;  // no progress: never loop
        }
        at = regionEnd;
    }
    return true;
}

}  // namespace

bool FindVersionRecord(os::HMODULE module, VersionRecord& record)
{
    const os::HRSRC found = os::FindResourceW(module, os::VERSION_RECORD_NAME, os::VERSION_RECORD_TYPE);
    if (found == nullptr) {
        return false;
    }
    const os::HGLOBAL loaded = os::LoadResource(module, found);
    record.units = loaded == nullptr ? nullptr : static_cast<const char16_t*>(os::LockResource(loaded));
    const os::DWORD bytes = os::SizeofResource(module, found);
    record.count = bytes / 2u;
    // A record that cannot be read whole proves nothing.
    return record.units != nullptr && MappedWhole(record.units, bytes);
}

bool SameLauncherIdentity(const VersionRecord& ours, const VersionRecord& theirs)
{
    static const char* const IDENTITY[] = {"FileDescription", "InternalName", "OriginalFilename", "ProductName"};
    for (const char* key : IDENTITY) {
        Block a;
        Block b;
        if (!FindText(ours, key, a) || !FindText(theirs, key, b) || !SameText(ours, a, theirs, b)) {
            return false;
        }
    }
    return true;
}
