// Little-endian fields for the ZIP headers the archive tests write by hand.
#pragma once

#include <string>

namespace qmtest {

inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& s, unsigned v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace qmtest
