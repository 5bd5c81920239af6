/*
 * Seals a bundle folder with an Ed25519 signature and checks that seal later. Signing takes an
 * inventory of the bundle, writes it with the bundle's identifier and the key's id into a JSON
 * manifest, and signs the manifest's bytes. Checking verifies those bytes against a key from the
 * caller's list, then takes a fresh inventory and compares it with the signed one. Both directions
 * share the inventory function and the item record, so a change to what is recorded there, or to
 * its JSON form, makes bundles signed earlier fail the check.
 */
#include "platform/linux/CodeSignature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/linux/LinkTargets.hpp"

#ifndef MARLOW_CODESIGN_PUBLIC_KEY
#define MARLOW_CODESIGN_PUBLIC_KEY ""
#endif

namespace platform::CodeSignature {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSignatureFolder = "Contents/_CodeSignature";

// These deleters let unique_ptr release the OpenSSL objects, so the early returns further down
// need no cleanup of their own.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One inventory entry. Fields that do not apply to a kind keep their defaults, in the scan as well
// as after reading JSON, because the defaulted equality compares all of them.
struct Item {
    std::string path;
    std::string kind;  // "file", "dir", "link"
    unsigned mode = 0;
    std::string sha256;
    std::string link;
    bool operator==(const Item&) const = default;
};

// The signature folder does not exist yet when sign takes its inventory but does when check takes
// its own, so listing it would make check report an unsealed item. The match is by exact path:
// another file put into that folder is still listed, and check rejects it.
bool isSignatureFile(const std::string& rel) {
    return rel == kSignatureFolder || rel == manifestPath || rel == signaturePath;
}

// Every item below the bundle (the signature files themselves left out), sorted by path.
std::expected<std::vector<Item>, std::string> inventory(const fs::path& bundle) {
    std::error_code ec;
    struct stat root {};
    // lstat reports a link itself rather than its target, so a link to a bundle folder is refused
    // here.
    if (::lstat(bundle.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return std::unexpected("not a bundle folder");
    std::vector<Item> items;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    if (ec) return std::unexpected("unreadable bundle: " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected("unreadable bundle: " + ec.message());
        const fs::path full = it->path();
        // Paths are stored relative to the bundle with forward slashes, so a signed bundle can be
        // moved to another place and still match.
        const std::string rel = full.lexically_relative(bundle).generic_string();
        if (isSignatureFile(rel)) continue;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) return std::unexpected("unreadable item " + rel);
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky.
        Item item{rel, "", static_cast<unsigned>(st.st_mode & 07777), "", ""};
        if (S_ISDIR(st.st_mode)) {
            item.kind = "dir";
        } else if (S_ISREG(st.st_mode)) {
            item.kind = "file";
            auto digest = Crypto::sha256OfFile(full);
            if (!digest) return std::unexpected("unreadable item " + rel);
            item.sha256 = Crypto::hex(*digest);
        } else if (S_ISLNK(st.st_mode)) {
            item.kind = "link";
            // The JSON form of a link has no mode, so an item read back has 0 there; the scan has
            // to use 0 too or no link would compare equal.
            item.mode = 0;
            // The target is recorded as written in the link, not resolved. A link pointing at a
            // different path is therefore a modification even if both paths lead to the same file.
            item.link = fs::read_symlink(full, ec).string();
            if (ec) return std::unexpected("unreadable link " + rel);
            // Both tests have to pass: one looks at the link's relative path and target text, the
            // other at its full path and the bundle. Since sign uses this scan as well, a bundle
            // with a link that fails either cannot be signed.
            if (!LinkTargets::staysInside(rel, item.link) || !LinkTargets::resolvesInside(full, bundle))
                return std::unexpected("link " + rel + " leaves the bundle");
        } else {
            // Sockets, pipes and devices have no content that could be hashed, so one of them
            // makes the whole inventory fail.
            return std::unexpected("item " + rel + " is neither a file, a folder nor a link");
        }
        items.push_back(std::move(item));
    }
    // Directory iteration has no defined order; check walks two lists in step and needs both
    // sorted by the same comparison.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    return items;
}

// The mode is written as a decimal number, so permissions 0644 appear as 420. itemFromJson has to
// accept exactly what is written here.
nlohmann::json toJson(const Item& item) {
    nlohmann::json j{{"path", item.path}, {"kind", item.kind}};
    if (item.kind != "link") j["mode"] = item.mode;
    if (item.kind == "file") j["sha256"] = item.sha256;
    if (item.kind == "link") j["link"] = item.link;
    return j;
}

// Returns nothing if a field needed for the item's kind is missing or has the wrong type; negative
// or fractional modes are refused too. An unknown kind passes here, but inventory never produces
// one, so the comparison in check rejects it.
std::optional<Item> itemFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    Item item;
    auto text = [&](const char* key, std::string& out, bool required) {
        auto it = j.find(key);
        if (it == j.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text("path", item.path, true) || !text("kind", item.kind, true)) return std::nullopt;
    if (item.kind == "file" && !text("sha256", item.sha256, true)) return std::nullopt;
    if (item.kind == "link" && !text("link", item.link, true)) return std::nullopt;
    if (item.kind != "link") {
        auto m = j.find("mode");
        if (m == j.end() || !m->is_number_unsigned()) return std::nullopt;
        item.mode = m->get<unsigned>();
    }
    return item;
}

std::string hexOf(std::span<const std::uint8_t> bytes) { return Crypto::hex(bytes); }

Pkey readPrivateKey(std::string_view pem) {
    // The BIO reads straight from the caller's buffer without copying it, so pem has to stay alive
    // until the key is parsed.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // Other key types, such as RSA, parse successfully as PEM and are turned away here, because
    // the rest of the code expects 32-byte raw keys and 64-byte signatures.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

std::optional<PublicKey> rawPublicKey(EVP_PKEY* key) {
    PublicKey out;
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = out.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key, out.bytes.data(), &length) != 1 || length != out.bytes.size()) return std::nullopt;
    return out;
}

bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires a null digest and
    // the one-shot call for it.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL returns 1 only for a match; a mismatch and an internal error both give another value
    // and count as failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

// The first 16 hex digits stand for the first 8 bytes of the hash. The id only selects a key; the
// signature is verified with the full key.
std::string PublicKey::id() const { return hexOf(Crypto::sha256(std::span<const std::uint8_t>(bytes))).substr(0, 16); }

std::string PublicKey::hex() const { return hexOf(bytes); }

// Accepts exactly 64 hex digits of either case. Each pair makes one byte: "7f" gives 7 * 16 + 15 =
// 127.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    PublicKey key;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

// Built once on first use and kept for the life of the program. The list is empty if the
// compiled-in text is not a valid key.
const std::vector<PublicKey>& pinnedKeys() {
    static const std::vector<PublicKey> keys = [] {
        std::vector<PublicKey> out;
        if (auto key = publicKeyFromHex(MARLOW_CODESIGN_PUBLIC_KEY)) out.push_back(*key);
        return out;
    }();
    return keys;
}

std::expected<Identity, std::string> check(const fs::path& bundle, std::span<const PublicKey> trusted) {
    auto manifestBytes = Files::read(bundle / manifestPath);
    auto signature = Files::read(bundle / signaturePath);
    if (!manifestBytes || !signature) return std::unexpected("not signed");
    // With exceptions switched off, a parse error yields a discarded value, which is not an object
    // and so fails the next test.
    nlohmann::json manifest = nlohmann::json::parse(*manifestBytes, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("identifier") || !manifest["identifier"].is_string() ||
        !manifest.contains("keyID") || !manifest["keyID"].is_string() || !manifest.contains("files") ||
        !manifest["files"].is_array())
        return std::unexpected("malformed signature manifest");
    // The key id is read before anything is verified, but it can only pick one of the keys the
    // caller passed in.
    const std::string keyID = manifest["keyID"].get<std::string>();
    auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PublicKey& k) { return k.id() == keyID; });
    if (key == trusted.end()) return std::unexpected("signed by an untrusted key");
    // Verification runs over the file's bytes as read, not over re-serialised JSON, so even a
    // change of whitespace breaks it. The identifier and the file list are used only after this
    // point.
    if (!verifySignature(*key, *manifestBytes, *signature)) return std::unexpected("signature does not verify");

    const std::string identifier = manifest["identifier"].get<std::string>();
    auto info = Bundle::at(bundle);
    // A bundle without an identifier compares unequal to the string and is rejected as well.
    if (!info || info->identifier() != identifier) return std::unexpected("identifier does not match the signature");

    std::vector<Item> listed;
    for (const auto& entry : manifest["files"]) {
        auto item = itemFromJson(entry);
        if (!item) return std::unexpected("malformed signature manifest");
        listed.push_back(std::move(*item));
    }
    std::sort(listed.begin(), listed.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    auto present = inventory(bundle);
    if (!present) return std::unexpected(present.error());
    std::size_t i = 0, j = 0;
    // Walks both sorted lists in step. With a and c listed and a, b and c present, a matches, then
    // b sorts before c and is reported as unsealed. A path listed twice ends as missing, since its
    // second entry finds no partner.
    while (i < listed.size() || j < present->size()) {
        if (j == present->size() || (i < listed.size() && listed[i].path < (*present)[j].path))
            return std::unexpected("missing item " + listed[i].path);
        if (i == listed.size() || (*present)[j].path < listed[i].path)
            return std::unexpected("unsealed item " + (*present)[j].path);
        // The paths are equal here, so a difference lies in the kind, mode, hash or link target.
        if (!(listed[i] == (*present)[j])) return std::unexpected("modified item " + listed[i].path);
        ++i;
        ++j;
    }
    return Identity{identifier, keyID};
}

std::expected<KeyPair, std::string> generateKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return std::unexpected("key generation failed");
    // Takes ownership at once, so the key is freed if the encoding below fails.
    Pkey key(raw);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected("key encoding failed");
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied into the result before
    // the BIO is destroyed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    auto pub = rawPublicKey(key.get());
    if (!pub) return std::unexpected("key encoding failed");
    return KeyPair{std::string(data, static_cast<std::size_t>(length)), *pub};
}

std::expected<PublicKey, std::string> publicKeyOf(std::string_view privateKeyPEM) {
    auto key = readPrivateKey(privateKeyPEM);
    if (!key) return std::unexpected("not an Ed25519 private key");
    auto pub = rawPublicKey(key.get());
    if (!pub) return std::unexpected("not an Ed25519 private key");
    return *pub;
}

std::expected<void, std::string> sign(const fs::path& bundle, std::string_view privateKeyPEM) {
    auto key = readPrivateKey(privateKeyPEM);
    if (!key) return std::unexpected("not an Ed25519 private key");
    auto pub = rawPublicKey(key.get());
    auto info = Bundle::at(bundle);
    if (!pub || !info || !info->identifier()) return std::unexpected("not a bundle with an identifier");
    (void)Files::removeItem(bundle / kSignatureFolder);
    // Taken after the old signature folder is removed, so that leftovers in it are not sealed as
    // content.
    auto items = inventory(bundle);
    if (!items) return std::unexpected(items.error());
    nlohmann::json files = nlohmann::json::array();
    for (const auto& item : *items) files.push_back(toJson(item));
    // This one string is both signed and written to disk; serialising it a second time would risk
    // bytes that no longer fit the signature.
    const std::string manifest =
        nlohmann::json{{"identifier", *info->identifier()}, {"keyID", pub->id()}, {"files", files}}.dump(1) + "\n";

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) != 1)
        return std::unexpected("signing failed");
    signature.resize(length);
    // Nothing is written until signing has succeeded. check needs both files and answers "not
    // signed" if either cannot be read.
    if (!Files::createDirectories(bundle / kSignatureFolder)) return std::unexpected("cannot write the signature");
    if (!Files::writeAtomically(bundle / manifestPath, manifest, 0644) ||
        !Files::writeAtomically(bundle / signaturePath, signature, 0644))
        return std::unexpected("cannot write the signature");
    return {};
}

}  // namespace platform::CodeSignature
