#pragma once
// The OAuth client-credentials token request made before connecting a server that
// has both OAuth fields. Internal to the MCP client.

#include <expected>
#include <string>
#include <string_view>

#include "mcp/manager.h"

namespace nokrem::mcp {

// server_url with every trailing "/mcp" removed, a slash ensured, + "oauth/token".
std::string oauth_token_url(std::string_view server_url);

// The access token, or the error text the connect reports. Bounded by
// limits.oauth_head until the reply head is in and by limits.oauth_total as a whole.
std::expected<std::string, std::string> fetch_oauth_token(const std::string& server_url, const std::string& client_id,
                                                          const std::string& client_secret, const McpLimits& limits);

}  // namespace nokrem::mcp
