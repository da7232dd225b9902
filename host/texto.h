#ifndef RUTINAS_TEXTO_H
#define RUTINAS_TEXTO_H

#include <string>
#include <string_view>

namespace refhost {

// The library's texts are code page 850; a terminal wants UTF-8.
std::string cp850_to_utf8(std::string_view text);

}  // namespace refhost

#endif
