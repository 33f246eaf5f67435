// The host speaks of this computer and its X11 desktop, never of a Mac or of macOS: one table over
// every source of the texts it shows, logs as events or sends to the phone. The texts the phone
// itself shows, quoted in 「…」, keep the phone's words.

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"
#include "app/ui/ApprovalContent.h"
#include "app/ui/DebugContent.h"
#include "app/ui/HostAppModel.h"
#include "app/ui/HostStatusPresentation.h"
#include "app/ui/HostWindowKind.h"
#include "app/ui/InterfaceText.h"
#include "app/ui/MenuBarContent.h"
#include "app/ui/PairedDevicesView.h"
#include "app/ui/PairingContent.h"
#include "app/ui/PermissionContent.h"
#include "app/ui/SettingsMacModel.h"
#include "app/ui/SettingsWindowContent.h"
#include "app/uiqt/HostApplication.h"
#include "hostcore/ScreenCaptureError.h"
#include "security/KeychainError.h"
#include "security/LibsecretSecItemApi.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace druvel::uiqt {
namespace {

using Texts = std::vector<std::string>;

// The phone's own words, quoted.
const std::vector<std::string> phoneQuotes = {"「請在 Mac 上按允許」", "「貼到 Mac」"};

// The first word that names the Mac, macOS or a macOS settings place in the text, or "" when none.
// A qualified C++ name (the sanitizers keep type names such as HostEndpoint::Bonjour) is no word.
std::string macWord(std::string text) {
    for (const auto& quote : phoneQuotes) {
        for (auto at = text.find(quote); at != std::string::npos; at = text.find(quote)) {
            text.erase(at, quote.size());
        }
    }
    static const std::regex word(R"((^|[^A-Za-z_:])(Mac|macOS|Bonjour)([^A-Za-z]|$)|系統設定|隱私權與安全性|輔助使用)");
    std::smatch match;
    return std::regex_search(text, match, word) ? match.str(0) : std::string();
}

void add(Texts& texts, const std::optional<std::string>& text) {
    if (text) {
        texts.push_back(*text);
    }
}

hostcore::HostSessionSnapshot busySnapshot() {
    hostcore::HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("書房");
    s.listener = hostcore::HostListenerStatus::listening(57890);
    hostcore::ClientConnectionSnapshot connection;
    connection.clientName = "小明的 iPhone";
    connection.deviceModel = "iPhone16,1";
    connection.cursorMode = protocol::CursorRenderMode::hostComposited;
    connection.phase = hostcore::ClientConnectionPhase::streaming();
    s.connection = connection;
    return s;
}

Texts permissionsWindow() {
    Texts texts;
    for (const auto state : {protocol::HostPermissionState{}, protocol::HostPermissionState::screenRecording,
                             protocol::HostPermissionState::postEvents,
                             protocol::HostPermissionState::screenRecording | protocol::HostPermissionState::postEvents}) {
        const auto c = ui::PermissionContent::make(state, true, true);
        texts.insert(texts.end(), {c.title, c.intro, c.footerText, c.relaunchTitle});
        add(texts, c.doneTitle);
        texts.push_back(ui::PermissionContent::make(state, true, true, /*hostNotStarted=*/true).footerText);
        for (const auto& card : c.cards) {
            texts.insert(texts.end(), {card.title, card.purpose, card.steps, card.badgeText, card.requestTitle,
                                       card.accessibleName});
        }
        for (const auto& note : c.notes) {
            texts.push_back(note.text);
        }
    }
    return texts;
}

Texts settingsWindow() {
    namespace t = ui::settingsText;
    Texts texts{std::string(t::windowTitle), std::string(t::generalTab), std::string(t::devicesTab), std::string(t::launchHeader),
                std::string(t::launchToggle), std::string(t::approvalText), std::string(t::approvalButton),
                std::string(t::launchFooter), std::string(t::clipboardHeader), std::string(t::clipboardToggle),
                std::string(t::clipboardFooter), std::string(t::clipboardFooterWhileConnected),
                std::string(t::aboutHeader), std::string(t::versionLabel), std::string(t::protocolLabel)};
    using Status = ui::SettingsLoginItemStatus;
    for (const auto status : {Status::enabled, Status::notRegistered, Status::requiresApproval, Status::notFound}) {
        for (const bool requested : {false, true}) {
            texts.push_back(ui::loginItemErrorText("", requested, status));
            for (const int code : {EACCES, EROFS, ENOSPC, ENOTDIR, EIO}) {
                const std::error_code error(code, std::generic_category());
                texts.push_back(ui::loginItemErrorText(ui::loginItemFailureDescription(error, "~/.config/autostart"),
                                                       requested, status));
            }
        }
        const auto c = ui::settingsGeneralContent(status, std::nullopt, true, std::nullopt, true, "1.0（1）");
        texts.insert(texts.end(), {c.launchFooter, c.clipboardFooter});
        if (c.approvalRow) {
            texts.push_back(c.approvalRow->text);
            add(texts, c.approvalRow->buttonTitle);
        }
    }
    return texts;
}

Texts pairedDevicesWindow() {
    namespace t = ui::pairedDevicesText;
    Texts texts{std::string(t::windowTitle),  std::string(t::placeholderTitle), std::string(t::placeholderDescription),
                std::string(t::pairNewDevice), std::string(t::footerNote),      std::string(t::connectedBadge),
                std::string(t::removeButton),  std::string(t::confirmRemove),   std::string(t::cancel)};
    security::PairedPeer peer;
    peer.name = "小明的 iPhone";
    for (const auto& connection : {std::optional<hostcore::ClientConnectionSnapshot>{}, busySnapshot().connection}) {
        const auto dialog = ui::removalDialog(peer, connection);
        texts.insert(texts.end(), {dialog.title, dialog.message});
    }
    return texts;
}

Texts pairingAndApprovalWindows() {
    using hostcore::PairingFailureReason;
    using A = hostcore::PairingAttemptStatus;
    Texts texts;
    for (const auto& reason : {PairingFailureReason::codeMismatch(), PairingFailureReason::disconnected(),
                               PairingFailureReason::denied(), PairingFailureReason::timedOut(),
                               PairingFailureReason::saveFailed("x")}) {
        texts.push_back(ui::pairingFailureText(reason));
    }
    for (const auto& attempt : {A::waitingForDevice(), A::inProgress("A"), A::awaitingApproval("A"), A::succeeded("A"),
                                A::failed("A", PairingFailureReason::denied()), A::expired()}) {
        hostcore::HostSessionSnapshot s = busySnapshot();
        s.pairing.attempt = attempt;
        texts.push_back(ui::pairingAttemptText(s.pairing));
        const auto c = ui::PairingContent::make(s, platform::Date{0});
        texts.insert(texts.end(), {c.title, c.instruction, c.attemptLine, c.statusText, c.note, c.regenerateTitle,
                                   c.closeTitle});
    }
    hostcore::PairingApprovalRequest request;
    request.clientName = "小明的 iPhone";
    request.deviceModel = "iPhone16,1";
    for (const auto& pending : {std::optional<hostcore::PairingApprovalRequest>{}, std::optional{request}}) {
        const auto c = ui::ApprovalContent::make(pending, platform::Date{0});
        texts.insert(texts.end(), {c.emptyText, c.question, c.explanation, c.fingerprintLine, c.countdownText,
                                   c.denyTitle, c.allowTitle});
    }
    for (const auto kind : ui::allHostWindowKinds) {
        texts.emplace_back(ui::hostWindowSettings(kind).title);
    }
    return texts;
}

Texts menuAndDebugPanel() {
    Texts texts;
    hostcore::HostSessionSnapshot idle = ui::HostAppModel::initialSnapshot(hostcore::fallbackHostName);
    hostcore::HostSessionSnapshot pairing = idle;
    pairing.listener = hostcore::HostListenerStatus::listening(1);
    pairing.pairing.code = security::PairingCode(123456);
    for (const auto& [snapshot, error] : std::vector<std::pair<hostcore::HostSessionSnapshot, std::optional<std::string>>>{
             {idle, std::nullopt}, {pairing, std::nullopt}, {busySnapshot(), std::nullopt}, {idle, "x"}}) {
        for (const bool mdnsDaemonMissing : {false, true}) {
            const auto status = ui::HostStatusPresentation::make(snapshot, error, mdnsDaemonMissing);
            texts.push_back(status.title);
            add(texts, status.subtitle);
        }
        ui::MenuBarModelState state;
        state.hasController = true;
        state.hasMissingPermissions = true;
        state.canRetryStart = true;
        state.notices = {ui::lostPairingsNotice(), ui::settingsResetNotice()};
        const auto menu = ui::menuBarContent(snapshot, error, state, platform::Date{0});
        for (const auto& notice : menu.notices) {
            texts.insert(texts.end(), {notice.text, notice.dismissText});
        }
        texts.push_back(menu.header.hostLine);
        for (const auto* group : {&menu.firstGroup, &menu.secondGroup}) {
            for (const auto& row : *group) {
                texts.push_back(row.title);
                add(texts, row.badge);
            }
        }
        if (menu.card) {
            texts.push_back(menu.card->secondLine);
        }
        const auto debug = ui::DebugContent::make(snapshot, nullptr, [](platform::Date) { return "12:00"; });
        for (const auto& section : debug.sections) {
            texts.push_back(section.title);
            add(texts, section.placeholder);
            for (const auto& row : section.rows) {
                texts.insert(texts.end(), {row.label, row.value});
            }
        }
    }
    return texts;
}

Texts goodbyesAndCloseReasons() {
    using G = protocol::GoodbyeReason;
    Texts texts;
    for (const auto reason : {G::normal, G::versionMismatch, G::notPaired, G::pairingFailed, G::pairingLockedOut,
                              G::permissionMissing, G::replacedByNewSession, G::hostShuttingDown, G::protocolError,
                              G::idleTimeout}) {
        texts.push_back(session::HostSessionController::goodbyeText(reason));
        texts.push_back(session::HostSessionController::closeReasonText(transport::TransportCloseReason::local(reason)));
        texts.push_back(session::HostSessionController::closeReasonText(transport::TransportCloseReason::remote(reason)));
    }
    return texts;
}

Texts errors() {
    using hostcore::ScreenCaptureError;
    using security::KeychainError;
    using security::LibsecretSecItemApi;
    Texts texts;
    for (const auto& error : {ScreenCaptureError::displayNotFound(protocol::DisplayID{7}),
                              ScreenCaptureError::invalidConfiguration("x"), ScreenCaptureError::streamFailed(1, ""),
                              ScreenCaptureError::screenRecordingPermissionDenied(), ScreenCaptureError::alreadyRunning(),
                              ScreenCaptureError::notRunning()}) {
        texts.push_back(error.localizedDescription());
    }
    for (const auto& error : {KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable),
                              KeychainError::unexpectedStatus(LibsecretSecItemApi::interactionNotAllowed),
                              KeychainError::unexpectedStatus(LibsecretSecItemApi::userCanceled),
                              KeychainError::unexpectedStatus(LibsecretSecItemApi::unlockPromptPending),
                              KeychainError::unexpectedStatus(-25300), KeychainError::unexpectedStatus(-1),
                              KeychainError::duplicateItem()}) {
        texts.push_back(HostApplication::startupErrorText(session::errorText(std::make_exception_ptr(error))));
    }
    texts.push_back(HostApplication::unreadableIdentityMessage("/home/ada/.config/autostart/x.desktop", "/home/ada"));
    return texts;
}

// The read-only data of the built host program (its ELF sections named .rodata*), where its string
// literals are; the debug information, with its type names, is left out.
std::string hostProgramReadOnlyData() {
    std::ifstream in(DRUVEL_HOST_PROGRAM, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header{};
    if (file.size() < sizeof header) {
        return {};
    }
    std::memcpy(&header, file.data(), sizeof header);
    const auto section = [&](std::size_t index) {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + index * sizeof s;
        if (at + sizeof s <= file.size()) {
            std::memcpy(&s, file.data() + at, sizeof s);
        }
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    std::string data;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        const std::size_t nameAt = names.sh_offset + s.sh_name;
        if (s.sh_type == SHT_NOBITS || nameAt >= file.size() || s.sh_offset + s.sh_size > file.size()) {
            continue;
        }
        if (std::strncmp(file.data() + nameAt, ".rodata", 7) == 0) {
            data.append(file, s.sh_offset, s.sh_size).push_back('\0');
        }
    }
    return data;
}

// Every string of at least two characters in the host program's read-only data that a person could
// read: one holding CJK text (the interface and event lines) or a space (console lines and errors).
Texts hostProgramStrings() {
    const std::string bytes = hostProgramReadOnlyData();
    EXPECT_GT(bytes.size(), 10'000u) << DRUVEL_HOST_PROGRAM;
    Texts texts;
    std::string run;
    bool readable = false;
    const auto flush = [&] {
        if (run.size() >= 2 && readable) {
            texts.push_back(run);
        }
        run.clear();
        readable = false;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead >= 0x20 && lead < 0x7F ? 1 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xE0) == 0xC0 ? 2 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            flush();
            ++i;
            continue;
        }
        readable = readable || lead == ' ' || (length == 3 && lead >= 0xE3);
        run.append(bytes, i, length);
        i += length;
    }
    flush();
    return texts;
}

TEST(HostTextsTest, NoTextTheHostShowsLogsOrSendsNamesTheMacOrMacOS) {
    struct Source {
        const char* name;
        std::function<Texts()> texts;
    };
    const std::vector<Source> sources{
        {"permissions window", permissionsWindow},
        {"settings window", settingsWindow},
        {"paired devices window", pairedDevicesWindow},
        {"pairing and approval windows", pairingAndApprovalWindows},
        {"menu, status and debug panel", menuAndDebugPanel},
        {"goodbye details and close reasons", goodbyesAndCloseReasons},
        {"errors", errors},
        {"host name and model without a system value", [] { return Texts{hostcore::fallbackHostName}; }},
        // Every literal: event lines, Goodbye details, console and log lines of all areas.
        {"strings compiled into druvel-host", hostProgramStrings},
    };
    for (const auto& source : sources) {
        const Texts texts = source.texts();
        EXPECT_FALSE(texts.empty()) << source.name;
        for (const auto& text : texts) {
            EXPECT_EQ(macWord(text), "") << source.name << ": " << text;
        }
    }
    // The check itself: the Mac is found, the phone's quoted words are not.
    EXPECT_NE(macWord("等待在 Mac 上允許"), "");
    EXPECT_NE(macWord("需要 macOS 權限"), "");
    EXPECT_NE(macWord("Bonjour: lost the daemon"), "");
    EXPECT_EQ(macWord("iPhone 也能用「貼到 Mac」把內容貼過來"), "");
    EXPECT_EQ(macWord("MacCursorMonitor"), "");
}

// Each window's title bar says it is Druvel's and what the window is for, in one pattern:
// "Druvel", then a space and the purpose; the window with the menu is "Druvel" alone.
TEST(HostTextsTest, EveryWindowTitleIsDruvelAndItsPurpose) {
    Texts titles{std::string(ui::settingsText::windowTitle), std::string(ui::pairedDevicesText::windowTitle)};
    for (const auto kind : ui::allHostWindowKinds) {
        titles.emplace_back(ui::hostWindowSettings(kind).title);
    }
    for (const auto& title : titles) {
        EXPECT_TRUE(title.starts_with("Druvel ")) << title;
        EXPECT_GT(title.size(), std::string("Druvel ").size()) << title;
    }
    EXPECT_EQ(titles, (Texts{"Druvel 設定", "Druvel 已配對裝置", "Druvel 配對新裝置", "Druvel 允許配對？",
                             "Druvel 已配對裝置", "Druvel 權限設定", "Druvel 偵錯面板"}));
}

} // namespace
} // namespace druvel::uiqt
