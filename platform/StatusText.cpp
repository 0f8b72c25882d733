#include "platform/StatusText.h"

std::string StatusTextWithName(const char* text, std::string_view name) {
  std::string out;
  bool filled = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !filled) {
      out += name;
      filled = true;
      ++p;
    } else {
      out += *p;
    }
  }
  if (out.size() >= kStatusTextBytes) out.resize(kStatusTextBytes - 1);
  return out;
}
