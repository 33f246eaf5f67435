#pragma once

// For programs that need what run-e2e-tests.sh provides (a private session bus with an unlocked
// keyring of their own, so that the host never touches the user's): started by hand, such a
// program runs itself again through the script.

#include <optional>
#include <string>
#include <vector>

namespace druvel::e2e {

// The absolute path of this program (from /proc/self/exe); empty when it cannot be read.
std::string thisProgram();

// Nothing when this process already runs inside the private keyring (DRUVEL_E2E_KEYRING=1).
// Otherwise runs this program again through `script` (run-e2e-tests.sh) with `arguments` and returns
// the status to exit with: its exit status, 1 when the program cannot be found or did not exit
// normally, and 0 when the script skipped (no private keyring could be started), which is said in
// one line naming the program `name`.
std::optional<int> runInsidePrivateKeyring(const std::string& name, const std::string& script,
                                           const std::vector<std::string>& arguments);

} // namespace druvel::e2e
