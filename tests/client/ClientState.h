#pragma once

// What the test client keeps between runs: its own identity and, once paired, the host's key and
// name. Stored as a small JSON document readable only by its owner (it holds a private key):
//   {"identity":"<64 hex digits of the private key>",
//    "hostKey":"<64 hex digits of the host's public key>","hostName":"<the name the host gave>"}
// The host name is the host's own text: whatever it holds stays inside its string.

#include "protocol/StaticPublicKey.h"
#include "security/StaticKeyPair.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace druvel::testclient {

class ClientStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientState {
    security::StaticKeyPair identity = security::StaticKeyPair::generate();
    std::optional<protocol::StaticPublicKey> hostKey;
    std::string hostName;

    // The state in the file, or a new identity with no host when the file does not exist. Throws
    // ClientStateError when the file exists but cannot be read or is malformed.
    static ClientState loadOrCreate(const std::string& path);
    // Replaces the file: writes a new file of a random name beside it (made exclusively, mode
    // 0600), then renames it over the old one. A symbolic link (or anything but a regular file) at
    // the file's name is left as it is and the save fails; one at a temporary name is never
    // followed. Throws ClientStateError.
    void save(const std::string& path) const;
};

} // namespace druvel::testclient
