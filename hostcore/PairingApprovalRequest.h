#pragma once

#include "hostcore/SnapshotText.h"
#include "platform/Date.h"
#include "protocol/UUID.h"

#include <string>

namespace druvel::hostcore {

// The approval the person at the host must give or refuse. Lists identify a request by its id;
// equality still covers every field.
struct PairingApprovalRequest {
    protocol::UUID id;          // fresh per request; the answer names it
    std::string clientName;
    std::string deviceModel;    // empty when the device sent none
    std::string fingerprint;    // first 4 bytes of the device's fingerprint, 8 lowercase hex digits
    platform::Date deadline;    // when the request is rejected automatically

    friend bool operator==(const PairingApprovalRequest& a, const PairingApprovalRequest& b) {
        return a.id == b.id && sameText(a.clientName, b.clientName) &&
               sameText(a.deviceModel, b.deviceModel) && sameText(a.fingerprint, b.fingerprint) &&
               a.deadline == b.deadline;
    }
};

} // namespace druvel::hostcore
