// Keys and signatures of the code-signing stand-in.
//   marlow-codesign keygen <private-key.pem>      makes a key pair; prints the public key for
//                                                 MARLOW_CODESIGN_PUBLIC_KEY and its key id
//   marlow-codesign sign <private-key.pem> <X.app> seals the bundle as it is now
//   marlow-codesign verify <public-key-hex> <X.app>
// The private key file is created 0600 and never overwritten; keep it out of the repository.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/Files.hpp"
#include "platform/linux/CodeSignature.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: marlow-codesign keygen <private-key.pem>\n"
                 "       marlow-codesign sign <private-key.pem> <bundle.app>\n"
                 "       marlow-codesign verify <public-key-hex> <bundle.app>\n");
    return 2;
}

int keygen(const std::string& path) {
    auto pair = platform::CodeSignature::generateKey();
    if (!pair) {
        std::fprintf(stderr, "%s\n", pair.error().c_str());
        return 1;
    }
    // Created with its final mode, and never over an existing key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    const auto& pem = pair->privateKeyPEM;
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        ::unlink(path.c_str());
        return 1;
    }
    std::printf("public key: %s\nkey id: %s\n", pair->publicKey.hex().c_str(), pair->publicKey.id().c_str());
    return 0;
}

int sign(const std::string& keyPath, const std::string& bundle) {
    auto pem = platform::Files::read(keyPath);
    if (!pem) {
        std::fprintf(stderr, "%s: %s\n", keyPath.c_str(), pem.error().message().c_str());
        return 1;
    }
    if (auto done = platform::CodeSignature::sign(bundle, *pem); !done) {
        std::fprintf(stderr, "%s: %s\n", bundle.c_str(), done.error().c_str());
        return 1;
    }
    return 0;
}

int verify(const std::string& keyHex, const std::string& bundle) {
    auto key = platform::CodeSignature::publicKeyFromHex(keyHex);
    if (!key) return usage();
    const std::vector<platform::CodeSignature::PublicKey> trusted{*key};
    auto identity = platform::CodeSignature::check(bundle, trusted);
    if (!identity) {
        std::printf("%s: invalid: %s\n", bundle.c_str(), identity.error().c_str());
        return 1;
    }
    std::printf("%s: valid: %s, key id %s\n", bundle.c_str(), identity->identifier.c_str(), identity->keyID.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
    if (args.size() == 3 && args[0] == "sign") return sign(args[1], args[2]);
    if (args.size() == 3 && args[0] == "verify") return verify(args[1], args[2]);
    return usage();
}
