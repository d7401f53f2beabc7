// Prints the Windows backend's page script, so the script test can run it.
#include <cstdio>

#include "addresses.h"
#include "page_channel.h"

int main() {
  const std::string script = host::windows::page_script(host::windows::HTTP_APP_ORIGIN);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
