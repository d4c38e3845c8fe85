#pragma once
// What the page may load and ask for.

#include <string_view>

namespace nokrem::shell {

// Sent as a response header with every page the shell serves. The bridge is a
// user script, which the policy does not govern, so no script hash is needed; the
// fonts are bundled, so no font service origin is either.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' https:; img-src 'self' data: blob:";

// An address the page may open with the default handler: "mailto:", "tel:",
// "http://" or "https://", then a word character and at least one more character.
bool is_openable_address(std::string_view address);

// Whether `address` has exactly the scheme, host and port of `page_address` (the
// development server's page): compared as parts, never as a text prefix, so
// "http://localhost:1420.other.host/" is not "http://localhost:1420/". A default
// port and an omitted one are the same; text that is not an address never matches.
bool is_same_origin(std::string_view address, std::string_view page_address);

// How a navigation of the window's page came about, as far as the policy cares.
enum class NavigationCause { link, form, other };

// Whether the window follows a navigation to `address`; `to_app_page` tells whether
// the address is the app's own page. The window only ever shows that page: loaded or
// reloaded by the page itself or the shell, never through a link or a form in it
// (a link to "", "/" or "?x" in a reply would load the page again and lose the run on
// show). Downloads (blob: and data: addresses) and about:blank may load whatever
// started them; nothing else navigates the window.
bool may_navigate(std::string_view address, NavigationCause cause, bool to_app_page);

// The page's plugin calls the window allows (dialog message/open/save/confirm,
// shell open); every other plugin call, and every window-changing one, is refused.
bool is_allowed_plugin_call(std::string_view plugin, std::string_view command);

}  // namespace nokrem::shell
