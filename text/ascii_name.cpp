#include "text/ascii_name.h"

namespace {

char16_t Lower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

}  // namespace

bool IsAsciiName(const char16_t* begin, const char16_t* end, const char* name)
{
    for (; begin < end; ++begin, ++name) {
        if (*name == 0 || Lower(*begin) != static_cast<unsigned char>(*name)) {
            return false;
        }
    }
    return *name == 0;
}
