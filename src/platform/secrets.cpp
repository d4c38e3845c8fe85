/*
 * Seals texts with AES-256-GCM and opens them again, under one key that is read from its file on
 * each use and not cached between calls. Sealing gets the key through load_or_create_key, which
 * makes it when the file is missing; opening goes through load_key, which creates nothing, since a
 * new key could not open older values. One mutex covers reading, creating and tightening the key
 * file, while the encryption runs outside it. Both directions must agree on the nonce, ciphertext,
 * tag layout and on the marker as authenticated data. Sealing reports failures as text, opening as
 * an empty string.
 */
#include "platform/secrets.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/private_files.h"

namespace nokrem::platform {
namespace {

// These sizes are part of the stored format: changing one makes existing values unreadable.
// AES-256 takes a 32-byte key, and 12 bytes is OpenSSL's default GCM nonce length, which the code
// relies on because it sets no other.
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

constexpr std::string_view KEY_DAMAGED = "the secret key file is damaged";
constexpr std::string_view KEY_IS_A_LINK =
    "the secret key file is a symbolic link (links are not followed); put the key file itself at ";

using Key = std::array<unsigned char, KEY_BYTES>;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Key creation must not race between threads of this process; between processes
// the final link() decides which key wins.
std::mutex& key_mutex() {
    // Not recursive, so read_key and create_key do not lock it themselves; their callers already
    // hold it.
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path> key_path() {
    auto config = user_config_dir();
    if (!config) return std::nullopt;
    return *config / APP_FOLDER_NAME / SECRET_KEY_FILE_NAME;
}

// Reads errno when called, so it must follow the failing call directly, or errno must first be put
// back as create_key does after its unlink.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Separates a link in the key's own place from the other cause of ELOOP, a loop of links among the
// parent folders.
bool is_a_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The stored key: nullopt when the file is missing; an error text when it cannot be
// read or is not a key. A link in the key's place is refused, never followed: what
// it points to is some other file, and would be taken for the key.
std::expected<std::optional<Key>, std::string> read_key(const std::filesystem::path& path) {
    // O_NONBLOCK: a named pipe in the key's place would otherwise hold the call until
    // some writer came; it is no key file and reads as a damaged one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file counts as "no key yet". Any other failure is an error, so
        // load_or_create_key never makes a new key while an unreadable one exists.
        if (errno == ENOENT) return std::optional<Key>();
        if (errno == ELOOP && is_a_link(path)) return std::unexpected(std::string(KEY_IS_A_LINK) + path.string());
        return std::unexpected(errno_text("cannot read the secret key file"));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(KEY_DAMAGED));
    }
    Key key{};
    std::size_t filled = 0;
    unsigned char extra = 0;
    bool ok = true;
    // A read may return fewer bytes than asked: after 20, the next one asks for the remaining 12.
    // End of file before 32 bytes means a damaged key.
    while (filled < KEY_BYTES) {
        ssize_t n = ::read(fd, key.data() + filled, KEY_BYTES - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // This read must hit the end of the file: 32 key bytes followed by a newline are refused, not
    // cut to fit.
    if (ok && ::read(fd, &extra, 1) != 0) ok = false;
    ::close(fd);
    if (!ok) return std::unexpected(std::string(KEY_DAMAGED));
    return std::optional<Key>(key);
}

std::expected<Key, std::string> create_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    // Through the open folder, so a link in the folder's place keeps its target's mode.
    if (int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder >= 0) {
        [[maybe_unused]] const int changed = ::fchmod(folder, 0700);
        ::close(folder);
    }

    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::unexpected(std::string("no random bytes for the secret key"));

    // Write a private temporary file (mkstemp makes it 0600), then link it into place
    // so no reader ever sees a half-written key.
    std::string temp = path.string() + ".XXXXXX";
    // mkstemp fills in the X's inside temp, so the later link and unlink use the real name. The
    // file sits in the key's own folder because a hard link cannot cross file systems.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(errno_text("cannot write the secret key file"));
    std::size_t written = 0;
    while (written < key.size()) {
        ssize_t n = ::write(fd, key.data() + written, key.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the link, so the key's name is only given to bytes already written out.
    bool ok = written == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string("cannot write the secret key file"));
    }
    // link fails with EEXIST where rename would replace the file, and replacing a key would strand
    // everything sealed under it. errno is saved because the unlink may change it.
    int linked = ::link(temp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_errno != EEXIST) {
            errno = link_errno;
            return std::unexpected(errno_text("cannot write the secret key file"));
        }
        // Another process made the key first: use theirs.
        auto theirs = read_key(path);
        if (!theirs) return std::unexpected(theirs.error());
        if (!*theirs) return std::unexpected(std::string("the secret key file vanished"));
        return **theirs;
    }
    return key;
}

std::expected<Key, std::string> load_or_create_key() {
    auto path = key_path();
    if (!path) return std::unexpected(std::string("Could not find config directory"));
    // Held across both the read and the creation, so a second thread finds the first one's key.
    std::lock_guard lock(key_mutex());
    auto existing = read_key(*path);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return **existing;
    return create_key(*path);
}

std::optional<Key> load_key() {
    auto path = key_path();
    if (!path) return std::nullopt;
    std::lock_guard lock(key_mutex());
    auto existing = read_key(*path);
    if (!existing || !*existing) return std::nullopt;
    return **existing;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

void keep_secret_key_private() {
    auto path = key_path();
    if (!path) return;
    std::lock_guard lock(key_mutex());
    tighten_private(path->parent_path());
    tighten_private(*path);
}

bool is_protected_secret(std::string_view stored) { return stored.starts_with(PROTECTED_MARKER); }

std::expected<std::string, std::string> protect_secret(std::string_view plain) {
    auto key = load_or_create_key();
    if (!key) return std::unexpected(key.error());

    // One buffer, never resized, so the three pointers into it stay valid. A 5-byte text takes 12
    // + 5 + 16 = 33 bytes, with the ciphertext at offset 12 and the tag at 17; base64 makes that
    // 44 characters after the marker.
    std::vector<unsigned char> sealed(NONCE_BYTES + plain.size() + TAG_BYTES);
    unsigned char* nonce = sealed.data();
    unsigned char* cipher = nonce + NONCE_BYTES;
    unsigned char* tag = cipher + plain.size();
    // GCM breaks down if a nonce repeats under one key, so each call draws a new one. Sealing the
    // same text twice therefore gives different results, and stored forms cannot be compared for
    // equality.
    if (RAND_bytes(nonce, static_cast<int>(NONCE_BYTES)) != 1) return std::unexpected(std::string("no random nonce"));

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the marker goes in with a null output, so it is authenticated but not
    // encrypted, and the tag can be fetched only after the final step. A null context stops the
    // chain at once.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(PROTECTED_MARKER),
                                static_cast<int>(PROTECTED_MARKER.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES), tag) == 1;
    if (!ok) return std::unexpected(std::string("encryption failed"));

    gchar* encoded = g_base64_encode(sealed.data(), sealed.size());
    std::string out(PROTECTED_MARKER);
    out += encoded;
    g_free(encoded);
    return out;
}

std::string unprotect_secret(std::string_view stored) {
    if (!is_protected_secret(stored)) return std::string(stored);
    std::string encoded(stored.substr(PROTECTED_MARKER.size()));
    // g_base64_decode skips characters outside its alphabet, so without this check a changed text
    // could still decode. Even a trailing newline gives the empty result.
    for (char c : encoded) {
        bool base64_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
        if (!base64_char) return {};
    }
    gsize size = 0;
    guchar* decoded = g_base64_decode(encoded.c_str(), &size);
    std::vector<unsigned char> sealed(decoded, decoded + size);
    g_free(decoded);
    // Keeps the subtraction for cipher_size from wrapping below zero. Exactly 28 bytes is valid
    // and stands for an empty text.
    if (sealed.size() < NONCE_BYTES + TAG_BYTES) return {};

    auto key = load_key();
    if (!key) return {};
    const unsigned char* nonce = sealed.data();
    const unsigned char* cipher = nonce + NONCE_BYTES;
    const std::size_t cipher_size = sealed.size() - NONCE_BYTES - TAG_BYTES;
    std::vector<unsigned char> tag(cipher + cipher_size, cipher + cipher_size + TAG_BYTES);
    std::string plain(cipher_size, '\0');

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The expected tag must be set before the final step, which compares it. Until that step
    // succeeds the bytes in plain are unverified, so a wrong key or an altered value returns
    // nothing of them.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(PROTECTED_MARKER),
                                static_cast<int>(PROTECTED_MARKER.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) return {};
    return plain;
}

}  // namespace nokrem::platform
