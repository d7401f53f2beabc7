#pragma once

#include <string>

namespace host {

// What one page call came to, from the command that ran to the text the page receives.
struct Answer {
  bool ok = false;
  std::string payload;  // the value as compact JSON text when ok, else the plain rejection text
};

}  // namespace host
