#pragma once
// Secrets at rest (API keys, OAuth client secrets): AES-256-GCM under a random
// 32-byte key kept in <config>/tarvelon-nokrem/secret.key (folder 0700, file 0600,
// made on first use). A symbolic link in the key file's place is never followed:
// such a key is refused with a message naming its path. Any thread may call these.

#include <expected>
#include <string>
#include <string_view>

namespace nokrem::platform {

// Stored form: PROTECTED_MARKER + base64(nonce || ciphertext || tag).
inline constexpr std::string_view PROTECTED_MARKER = "nokrem-protected:v1:";
inline constexpr std::string_view SECRET_KEY_FILE_NAME = "secret.key";

// The protected text of `plain`, or the reason it could not be made (no config
// folder, an unwritable or damaged key file).
[[nodiscard]] std::expected<std::string, std::string> protect_secret(std::string_view plain);

// The plain value of a stored text: an unmarked text is returned as it is (values
// saved before protection existed); a marked text that cannot be decrypted reads as
// the empty text, never as the stored bytes.
[[nodiscard]] std::string unprotect_secret(std::string_view stored);

[[nodiscard]] bool is_protected_secret(std::string_view stored);

// Takes group and other access away from an existing key file and its folder (a
// key written by hand or copied from another machine often arrives readable by
// all); for the start of the application. Creates nothing, and changes nothing
// through a link in the place of either.
void keep_secret_key_private();

}  // namespace nokrem::platform
