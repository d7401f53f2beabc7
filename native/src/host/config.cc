/*
 * Fixes the whole configuration as constants and derives the allow-list from it during
 * compilation. CONFIG holds views into the arrays defined before it, so those have to live as long
 * as the program, which their static storage gives them. The operations are counted first because
 * the count is the template argument that sizes the resolved list.
 */
#include "config.h"

#include "acl.h"

namespace host {
namespace {

constexpr std::array<WindowConfig, 1> WINDOWS{{{
    .label = "main",
    .title = vellumet::PRODUCT_NAME,
    .width = 650,
    .height = 500,
    .start_page = START_PAGE,
}}};

constexpr std::array<std::string_view, 1> LOCAL_FILE_ALLOW{"**"};
constexpr std::array<std::string_view, 1> MAIN_WINDOWS{"main"};
constexpr std::array<std::string_view, 4> MAIN_PERMISSIONS{
    "core:default", "dialog:allow-open", "dialog:allow-save", "shell:allow-open"};

constexpr std::array<Capability, 1> CAPABILITIES{{{
    .identifier = "main-capability",
    .description = "",
    .windows = MAIN_WINDOWS,
    .app_origin_only = true,
    .permissions = MAIN_PERMISSIONS,
}}};

constexpr AppConfig CONFIG{
    .identity = {.product_name = vellumet::PRODUCT_NAME, .version = vellumet::VERSION, .identifier = vellumet::APP_ID},
    .package = {.name = "vellumet",
                .description = "Turns one picture into a Windows icon file with six sizes",
                .authors = vellumet::AUTHORS},
    .windows = WINDOWS,
    .security = {.content_security_policy = "",
                 .local_files = {.enabled = true, .allow = LOCAL_FILE_ALLOW}},
    .capabilities = CAPABILITIES,
};

// Only the first capability is resolved: a second one in CAPABILITIES would show up in
// app_config() but add nothing to allow_list().
constexpr std::size_t ALLOW_CAPACITY = count_operations(PERMISSION_CATALOGUE, CAPABILITIES[0]);
constexpr auto ALLOW_LIST = resolve_allow_list<ALLOW_CAPACITY>(PERMISSION_CATALOGUE, CAPABILITIES[0]);

}  // namespace

const AppConfig& app_config() { return CONFIG; }

std::span<const AclEntry> allow_list() { return ALLOW_LIST.view(); }

}  // namespace host
