#pragma once

#include "hostcore/HostSessionSnapshot.h"
#include "protocol/UUID.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::root {

// The host's plain terminal interface, until a graphical one exists: it prints each new line of
// the event log, the listener's state, the pairing code with its expiry and the approval
// questions, and reads one-letter commands (p opens the pairing window, r makes a new code, c
// closes it, y / n answer a pending approval, h shows the commands, q quits).
//
// Confined to one thread (the console's queue): snapshots arrive there as copies, typed lines too.
class ConsoleFrontEnd {
public:
    // What the console asks of the controller; each returns at once.
    struct Controls {
        std::function<void()> openPairingWindow;
        std::function<void()> regenerateCode;
        std::function<void()> closePairingWindow;
        std::function<void(protocol::UUID approvalID, bool allow)> resolveApproval;
        std::function<void()> quit;
    };
    // Writes one line to the terminal.
    using Write = std::function<void(const std::string& line)>;
    // Formats a date for the terminal; default: local time as HH:MM:SS.
    using FormatTime = std::function<std::string(platform::Date)>;

    ConsoleFrontEnd(Controls controls, Write write, FormatTime formatTime = {});

    // Prints what changed since the previous snapshot.
    void show(const hostcore::HostSessionSnapshot& snapshot);
    // Acts on one typed line.
    void handleLine(std::string_view line);

    static std::string localTime(platform::Date date);
    static const char* helpText();

    // Why the host stops: the person typed q, a stop signal came (SIGTERM, SIGINT, SIGHUP), or the
    // display went away.
    struct StopCause {
        enum class Kind : std::uint8_t { quitTyped, signal, displayLost };
        Kind kind = Kind::quitTyped;
        int signal = 0;   // for Kind::signal
    };
    // The line printed as the host starts to stop, naming its cause: "Stopping (you typed q)...",
    // "Stopping (Terminated)...", "Stopping (the display went away)...". Always English, whatever
    // the locale.
    static std::string stoppingLine(StopCause cause);

private:
    void showPairing(const hostcore::PairingWindowSnapshot& pairing);
    void showApproval(const std::optional<hostcore::PairingApprovalRequest>& approval);

    Controls controls_;
    Write write_;
    FormatTime formatTime_;
    std::optional<hostcore::HostSessionSnapshot> last_;
    std::int64_t lastEventID_ = 0;
    // The approval being asked in the terminal, until it is answered or goes away.
    std::optional<protocol::UUID> askedApproval_;
    std::optional<protocol::UUID> answeredApproval_;
};

} // namespace druvel::root
