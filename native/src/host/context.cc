/*
 * Checks the configured permission names and then the icon's size, stopping at the first error,
 * before it bundles the inputs into one context.
 */
#include "context.h"

#include <cstddef>

#include "acl.h"

namespace host {

Result<AppContext> create_context(const AppConfig& config, AssetTable assets, IconPixels icon) {
  for (const Capability& cap : config.capabilities)
    for (std::string_view permission : cap.permissions)
      if (Status valid = validate_permission_name(permission); !valid) return valid.error();
  // A 256 x 256 icon needs exactly 262144 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return Error{ErrorKind::Format, "the window icon does not hold width x height RGBA pixels"};
  // Only the address of `config` is stored, so it must outlive the context.
  return AppContext{&config, assets, icon};
}

}  // namespace host
