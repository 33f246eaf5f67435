#include "tests/client/ClientState.h"

#include "platform/Hex.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace druvel::testclient {

namespace {

security::StaticKeyPair identityFrom(const std::string& hex, const std::string& path) {
    auto bytes = platform::hexDecode(hex);
    auto identity = bytes ? security::StaticKeyPair::fromPrivateKey(*bytes) : std::nullopt;
    if (bytes) {
        std::fill(bytes->begin(), bytes->end(), 0);
    }
    if (!identity) {
        throw ClientStateError(path + ": the identity is not a 32-byte key");
    }
    return std::move(*identity);
}

} // namespace

ClientState ClientState::loadOrCreate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            return ClientState{};
        }
        throw ClientStateError("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ClientState state;
    try {
        const nlohmann::json document = platform::parseJson(text);
        std::fill(text.begin(), text.end(), '\0');
        const platform::JsonReader root(document);
        state.identity = identityFrom(root.required<std::string>("identity"), path);
        if (const auto hostKey = root.optional<std::string>("hostKey")) {
            const auto bytes = platform::hexDecode(*hostKey);
            if (!bytes || bytes->size() != 32) {
                throw ClientStateError(path + ": the host key is not 32 bytes");
            }
            state.hostKey = protocol::StaticPublicKey{*bytes};
            state.hostName = root.optional<std::string>("hostName").value_or("");
        }
    } catch (const platform::JsonDecodingError& error) {
        std::fill(text.begin(), text.end(), '\0');
        throw ClientStateError(path + ": " + error.what());
    }
    return state;
}

void ClientState::save(const std::string& path) const {
    platform::JsonWriter json;
    json.beginObject().field("identity", platform::hexEncode(identity.privateKey().view()));
    if (hostKey) {
        json.field("hostKey", platform::hexEncode(hostKey->rawRepresentation)).field("hostName", hostName);
    }
    std::string text;
    try {
        text = json.endObject().take() + "\n";
    } catch (const platform::JsonEncodingError& error) {
        throw ClientStateError("cannot write " + path + ": " + error.what());
    }
    // A link planted at the file's name would have the rename replace it (or, read later, lead
    // elsewhere): the writer refuses it and anything else that is not a plain file.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        throw ClientStateError("cannot replace " + path + ": not a regular file");
    }
    // A new file of a name nobody chose beforehand (mkstemp creates it exclusively, mode 0600, and
    // follows no link planted at its name), in the same folder so that the rename replaces the state.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw ClientStateError("cannot write " + path + ": " + std::strerror(errno));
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
