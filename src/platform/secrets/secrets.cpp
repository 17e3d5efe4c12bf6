/*
 * Seals short strings with libsodium's secretbox under a per-user key file and opens them again.
 * Vault::Seal reads the key and creates the file first if it does not exist; Open only reads it
 * and fails when it is missing. readKey accepts only a regular file of exactly the key size, owned
 * by the effective user and with no group or other permission bits. A sealed value is
 * kSealedPrefix followed by base64 of a random nonce, the authentication tag and the ciphertext.
 */
#include "platform/secrets/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/fs.h"

namespace glyphwick::secrets {

namespace stdfs = std::filesystem;

namespace {

// Wiped when it goes out of scope, so no copy of the key outlives the call.
struct SecretKey {
    // Exactly crypto_secretbox_KEYBYTES, the size readKey also requires of the file.
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// sodium_init may be called repeatedly and only a negative result is an error, so Seal and Open
// call this on every use.
Status initSodium() {
    if (::sodium_init() < 0)
        return Fail("libsodium cannot be initialised");
    return {};
}

// false when the key file does not exist.
Result<bool> readKey(const stdfs::path& path, SecretKey& key) {
    // O_NOFOLLOW makes a symbolic link at the key path fail to open instead of being followed;
    // only ENOENT counts as a missing file.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        return Fail(Error::FromErrno("open", path.string(), errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Fail(Error::FromErrno("stat", path.string(), errno));
    // Checked on the open descriptor, so the file examined is the one read; a directory, a device,
    // or a file one byte off the key size is reported as damaged.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof key.bytes))
        return Fail(fmt::format("secret key file {} is damaged", path.string()));
    // A key that someone else owns, or may read or write, may be known or chosen by them: it is not
    // used, and not repaired either (nothing here changes the file), so that what happened stays visible.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
        return Fail(fmt::format("密钥文件 {} 不属于当前用户或可被其他用户读写，为保护 API KEY 已停用（文件保持原样）；"
                                "请确认无人改动后将其改为仅本人可读写，或删除它后重新填写 KEY",
                                path.string()));
    // Short reads continue; end of file before the key is complete means the file is damaged.
    std::size_t got = 0;
    while (got < sizeof key.bytes) {
        ssize_t n = ::read(fd.get(), key.bytes + got, sizeof key.bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(Error::FromErrno("read", path.string(), errno));
        if (n == 0)
            return Fail(fmt::format("secret key file {} is damaged", path.string()));
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Only the last component is made with mode 0700; its parents get what CreateDirectories gives
// them, and an existing directory is accepted without checking its mode. EEXIST covers a directory
// made concurrently.
Status makePrivateDirectory(const stdfs::path& dir) {
    if (TRY(fs::Exists(dir)))
        return {};
    if (dir.has_parent_path())
        TRY(fs::CreateDirectories(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(Error::FromErrno("mkdir", dir.string(), errno));
    return {};
}

// A fresh key is written under a temporary name and linked into place: link never replaces, so
// when two writers race, both go on with whichever key arrived first.
Status createKey(const stdfs::path& path) {
    const auto dir = path.parent_path();
    TRY(makePrivateDirectory(dir));
    // Random bytes make the temporary name unique to this writer, so O_EXCL does not collide with
    // a concurrent one.
    unsigned char tag[8];
    ::randombytes_buf(tag, sizeof tag);
    char hex[2 * sizeof tag + 1];
    ::sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
    const auto temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), hex);
    fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return Fail(Error::FromErrno("open", temp.string(), errno));
    // Removes the temporary name on every return; after a successful link the key stays reachable
    // under path.
    struct Unlink {
        const stdfs::path& p;
        ~Unlink() { ::unlink(p.c_str()); }
    } unlinkTemp{temp};
    // The mode given to open is reduced by the umask; fchmod sets exactly 0600 either way.
    if (::fchmod(fd.get(), 0600) != 0)
        return Fail(Error::FromErrno("chmod", temp.string(), errno));
    SecretKey key;
    ::randombytes_buf(key.bytes, sizeof key.bytes);
    TRY(fs::WriteAll(fd.get(), std::string_view(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes), temp));
    // Synced before linking, so the key's bytes reach the disk before any reader can find the
    // name.
    if (::fsync(fd.get()) != 0)
        return Fail(Error::FromErrno("sync", temp.string(), errno));
    if (::close(fd.release()) != 0)
        return Fail(Error::FromErrno("close", temp.string(), errno));
    // EEXIST means another writer linked first; this call still succeeds and the caller reads
    // whichever key is there.
    if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        return Fail(Error::FromErrno("link", path.string(), errno));
    // Best effort: a directory that cannot be opened or synced is not reported.
    fs::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        ::fsync(dirFd.get());
    return {};
}

}  // namespace

bool IsSealed(std::string_view value) { return value.starts_with(kSealedFamily); }

// An absolute XDG_CONFIG_HOME wins, then HOME/.config; an empty variable counts as unset.
Result<stdfs::path> UserKeyPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG directories must be absolute; a relative value is ignored.
    if (xdg && *xdg && stdfs::path(xdg).is_absolute())
        return stdfs::path(xdg) / "glyphwick" / "secret.key";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return Fail("no folder for the secret key: neither XDG_CONFIG_HOME nor HOME is set");
    return stdfs::path(home) / ".config" / "glyphwick" / "secret.key";
}

Vault::Vault(stdfs::path keyFile) : keyFile_(std::move(keyFile)) {}

Result<std::string> Vault::Seal(std::string_view plain) const {
    TRY(initSodium());
    SecretKey key;
    // A missing key is created and then read back, so the key used is the one on disk, even when
    // another writer's link won.
    if (!TRY(readKey(keyFile_, key))) {
        TRY(createKey(keyFile_));
        if (!TRY(readKey(keyFile_, key)))
            return Fail(fmt::format("secret key file {} vanished after it was created", keyFile_.string()));
    }
    // crypto_secretbox_easy writes the tag and ciphertext after the nonce, so an n-byte value
    // gives a box of NONCEBYTES + MACBYTES + n bytes before base64.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    ::randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    ::crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                            plain.size(), out, key.bytes);
    return std::string(kSealedPrefix) + base64::Encode(box);
}

Result<std::string> Vault::Open(std::string_view sealed) const {
    TRY(initSodium());
    // IsSealed tests only the family prefix, so a value of that family with another prefix gets
    // the format message instead.
    if (!IsSealed(sealed))
        return Fail("the value is not sealed");
    if (!sealed.starts_with(kSealedPrefix))
        return Fail("the value is sealed in a format this version cannot open");
    auto box = base64::Decode(sealed.substr(kSealedPrefix.size()));
    // The minimum size keeps cipherSize at least MACBYTES below, so the plain length cannot wrap
    // around.
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return Fail("the sealed value is damaged");
    SecretKey key;
    if (!TRY(readKey(keyFile_, key)))
        return Fail(fmt::format("secret key file {} does not exist", keyFile_.string()));
    const auto* in = reinterpret_cast<const unsigned char*>(box->data());
    const std::size_t cipherSize = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    // Fails when the tag does not verify, with a different key or an altered value; no plain text
    // is returned then.
    if (::crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                     cipherSize, in, key.bytes) != 0)
        return Fail(fmt::format("the sealed value does not open with the key in {}", keyFile_.string()));
    return plain;
}

}  // namespace glyphwick::secrets
