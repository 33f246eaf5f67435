#include "app/root/ConsoleFrontEnd.h"

#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace druvel::root {

ConsoleFrontEnd::ConsoleFrontEnd(Controls controls, Write write, FormatTime formatTime)
    : controls_(std::move(controls)), write_(std::move(write)),
      formatTime_(formatTime ? std::move(formatTime) : FormatTime(&ConsoleFrontEnd::localTime)) {}

std::string ConsoleFrontEnd::localTime(platform::Date date) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

const char* ConsoleFrontEnd::helpText() {
    return "Commands: p = open the pairing window and show the code, r = new code, c = close the pairing "
           "window, y / n = allow / refuse a device, h = help, q = quit (or Ctrl-C)";
}

std::string ConsoleFrontEnd::stoppingLine(StopCause cause) {
    std::string reason;
    switch (cause.kind) {
    case StopCause::Kind::quitTyped: reason = "you typed q"; break;
    case StopCause::Kind::displayLost: reason = "the display went away"; break;
    case StopCause::Kind::signal:
        // The C library's names of these signals, spelled here so that a translated C library
        // cannot change the console's language.
        switch (cause.signal) {
        case SIGTERM: reason = "Terminated"; break;
        case SIGINT: reason = "Interrupt"; break;
        case SIGHUP: reason = "Hangup"; break;
        default: reason = "signal " + std::to_string(cause.signal); break;
        }
        break;
    }
    return "Stopping (" + reason + ")...";
}

void ConsoleFrontEnd::show(const hostcore::HostSessionSnapshot& snapshot) {
    for (const auto& event : snapshot.events) {
        if (event.id > lastEventID_) {
            write_("[" + formatTime_(event.date) + "] " + event.text);
            lastEventID_ = event.id;
        }
    }
    if (!last_ || !(last_->listener == snapshot.listener)) {
        if (const auto* listening = std::get_if<hostcore::HostListenerStatus::Listening>(&snapshot.listener.value)) {
            write_("Listening on UDP port " + std::to_string(listening->port) + " as \"" + snapshot.hostName +
                   "\" (fingerprint " + snapshot.fingerprint + "). Type p and Enter to pair a device.");
        } else if (const auto* failed = std::get_if<hostcore::HostListenerStatus::Failed>(&snapshot.listener.value)) {
            write_("Not listening: " + failed->text);
        }
    }
    showPairing(snapshot.pairing);
    showApproval(snapshot.approval);
    last_ = snapshot;
}

void ConsoleFrontEnd::showPairing(const hostcore::PairingWindowSnapshot& pairing) {
    const hostcore::PairingWindowSnapshot before = last_ ? last_->pairing : hostcore::PairingWindowSnapshot{};
    if (pairing.code && (before.code != pairing.code || before.expiresAt != pairing.expiresAt)) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(pairing.code->value % 1'000'000u));
        std::string line = "Pairing code: " + std::string(digits, 3) + " " + std::string(digits + 3, 3);
        if (pairing.expiresAt) {
            line += " (valid until " + formatTime_(*pairing.expiresAt) + ")";
        }
        write_(line);
    }
    if (pairing.lockedOutUntil && before.lockedOutUntil != pairing.lockedOutUntil) {
        write_("Pairing is locked after too many wrong codes, until " + formatTime_(*pairing.lockedOutUntil) + ".");
    }
    if (before.isOpen && !pairing.isOpen) {
        write_("The pairing window is closed.");
    }
}

void ConsoleFrontEnd::showApproval(const std::optional<hostcore::PairingApprovalRequest>& approval) {
    if (approval && (askedApproval_ == approval->id || answeredApproval_ == approval->id)) {
        return;
    }
    if (askedApproval_ && !approval) {
        write_("The approval request has ended.");
    }
    askedApproval_.reset();
    if (approval) {
        askedApproval_ = approval->id;
        std::string device = "\"" + approval->clientName + "\"";
        if (!approval->deviceModel.empty()) {
            device += " (" + approval->deviceModel + ")";
        }
        write_("Allow " + device + " with fingerprint " + approval->fingerprint + " to pair with this computer? " +
               "Type y or n and Enter (refused automatically at " + formatTime_(approval->deadline) + ").");
    }
}

void ConsoleFrontEnd::handleLine(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
        line.remove_prefix(1);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    const char command = static_cast<char>(std::tolower(static_cast<unsigned char>(line.front())));
    if (line.size() > 1 && line != "yes" && line != "no") {
        write_(helpText());
        return;
    }
    switch (command) {
    case 'p':
        controls_.openPairingWindow();
        return;
    case 'r':
        controls_.regenerateCode();
        return;
    case 'c':
        controls_.closePairingWindow();
        return;
    case 'q':
        controls_.quit();
        return;
    case 'y':
    case 'n':
        if (!askedApproval_) {
            write_("No device is waiting for approval.");
            return;
        }
        controls_.resolveApproval(*askedApproval_, command == 'y');
        // The question is asked once; the event log tells how it ended.
        answeredApproval_ = std::exchange(askedApproval_, std::nullopt);
        return;
    default:
        write_(helpText());
    }
}

} // namespace druvel::root
