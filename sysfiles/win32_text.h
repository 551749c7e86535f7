// Windows speaks UTF-16 in its wide functions; the program speaks UTF-8
// everywhere (arguments, paths, messages). The conversions, and the errno
// value that stands for a Windows error, so that messages read as they do
// on other systems ("No such file or directory").
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace varleto {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);
// The errno value closest to a Windows error code (GetLastError), EIO for
// the rest.
int errnoOf(unsigned long error);

}  // namespace varleto

#endif

#ifdef _WIN32
#include <cstddef>

namespace varleto {

// The longest path the wide functions take (with the \\?\ prefix).
constexpr size_t kWidePathMax = 32768;

// UTF-8 into a buffer of cap wide characters, terminated; false when it
// does not fit (errno ENAMETOOLONG). Allocates nothing.
bool widenInto(const char* utf8, wchar_t* out, size_t cap);

}  // namespace varleto
#endif
