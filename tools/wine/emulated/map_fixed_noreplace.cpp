// Preloaded into the 32-bit Wine loader when it runs under qemu-user.
//
// qemu 7.2 ignores mmap's MAP_FIXED_NOREPLACE and maps elsewhere instead of
// failing; Wine then keeps probing and every 32-bit start costs about a
// minute of processor time. This gives the flag its kernel meaning: map
// without it, and if the mapping did not land where it was asked to, undo it
// and fail with EEXIST.
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/types.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

using MapFunction = void* (*)(void*, size_t, int, int, int, off_t);
using Map64Function = void* (*)(void*, size_t, int, int, int, off64_t);

template <typename Function, typename Offset>
void* MapNoReplace(const char* name, void* address, size_t length, int protection, int flags,
                   int file, Offset offset)
{
    const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if ((flags & MAP_FIXED_NOREPLACE) == 0) {
        return real(address, length, protection, flags, file, offset);
    }
    void* mapped = real(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, file, offset);
    if (mapped == MAP_FAILED || mapped == address) {
        return mapped;
    }
    munmap(mapped, length);
    errno = EEXIST;
    return MAP_FAILED;
}

}  // namespace

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int file,
                      off_t offset)
{
    return MapNoReplace<MapFunction>("mmap", address, length, protection, flags, file, offset);
}

extern "C" void* mmap64(void* address, size_t length, int protection, int flags, int file,
                        off64_t offset)
{
    return MapNoReplace<Map64Function>("mmap64", address, length, protection, flags, file, offset);
}
