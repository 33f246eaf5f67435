#include "tests/client/ClientState.h"

#include "platform/Hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace druvel::testclient {

ClientState ClientState::loadOrCreate(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) {
            return ClientState{};
        }
        throw ClientStateError("cannot read " + path + ": " + std::strerror(errno));
    }
    std::optional<security::StaticKeyPair> identity;
    ClientState state;
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "identity") {
            auto bytes = platform::hexDecode(value);
            identity = bytes ? security::StaticKeyPair::fromPrivateKey(*bytes) : std::nullopt;
            if (bytes) {
                std::fill(bytes->begin(), bytes->end(), 0);
            }
            if (!identity) {
                throw ClientStateError(path + ": the identity is not a 32-byte key");
            }
        } else if (key == "host-key") {
            const auto bytes = platform::hexDecode(value);
            if (!bytes || bytes->size() != 32) {
                throw ClientStateError(path + ": the host key is not 32 bytes");
            }
            state.hostKey = protocol::StaticPublicKey{*bytes};
        } else if (key == "host-name") {
            state.hostName = value;
        } else if (!key.empty()) {
            throw ClientStateError(path + ": unknown line \"" + key + "\"");
        }
    }
    if (!identity) {
        throw ClientStateError(path + ": no identity");
    }
    state.identity = std::move(*identity);
    return state;
}

void ClientState::save(const std::string& path) const {
    std::string text = "identity " + platform::hexEncode(identity.privateKey().view()) + "\n";
    if (hostKey) {
        text += "host-key " + platform::hexEncode(hostKey->rawRepresentation) + "\n";
        text += "host-name " + hostName + "\n";
    }
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw ClientStateError("cannot write " + temporary + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw ClientStateError("cannot write " + temporary + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    std::fill(text.begin(), text.end(), '\0');
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw ClientStateError("cannot replace " + path + ": " + std::strerror(error));
    }
}

} // namespace druvel::testclient
