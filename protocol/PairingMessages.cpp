#include "protocol/PairingMessages.h"

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

namespace druvel::protocol {

void PairingBegin::encode(WireWriter& writer) const {
    writer.writeString(clientName, "PairingBegin.clientName");
    writer.writeString(deviceModel, "PairingBegin.deviceModel");
}

PairingBegin PairingBegin::decode(WireReader& reader) {
    PairingBegin m;
    m.clientName = reader.readString("PairingBegin.clientName");
    m.deviceModel = reader.readString("PairingBegin.deviceModel");
    return m;
}

void PairingCommit::encode(WireWriter& writer) const {
    writer.writeU8(round);
    writer.writeBytes(commitment);
}

PairingCommit PairingCommit::decode(WireReader& reader) {
    PairingCommit m;
    m.round = reader.readU8();
    m.commitment = reader.readBytes();
    return m;
}

void PairingReveal::encode(WireWriter& writer) const {
    writer.writeU8(round);
    writer.writeBytes(nonce);
}

PairingReveal PairingReveal::decode(WireReader& reader) {
    PairingReveal m;
    m.round = reader.readU8();
    m.nonce = reader.readBytes();
    return m;
}

void PairingResult::encode(WireWriter& writer) const {
    writer.writeEnum(outcome);
    writer.writeBool(hostName.has_value());
    if (hostName) {
        writer.writeString(*hostName, "PairingResult.hostName");
    }
}

PairingResult PairingResult::decode(WireReader& reader) {
    PairingResult m;
    // The outcome is checked before the host-name flag is looked at.
    m.outcome = reader.readEnum<PairingOutcome>();
    if (reader.readOptionalFlag()) {
        m.hostName = reader.readString("PairingResult.hostName");
    }
    return m;
}

} // namespace druvel::protocol
