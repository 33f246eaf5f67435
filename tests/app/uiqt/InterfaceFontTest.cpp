#include "app/uiqt/InterfaceFont.h"

#include "app/ui/HostStatusPresentation.h"
#include "app/ui/HostWindowKind.h"
#include "app/ui/InterfaceText.h"
#include "app/ui/NoticeBanner.h"
#include "app/ui/SettingsMacModel.h"
#include "app/uiqt/HostApplication.h"

#include <QFont>
#include <QRawFont>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace druvel::uiqt {
namespace {

using namespace hostcore;

// Every fixed text of the interface's logic: status rows, pipeline lines, pairing texts, window
// titles and the login-item sentences.
std::vector<std::string> textCatalogue() {
    std::vector<std::string> texts;
    const auto status = [&](const HostSessionSnapshot& s, std::optional<std::string> error = std::nullopt,
                            bool mdnsDaemonMissing = false) {
        const auto p = ui::HostStatusPresentation::make(s, error, mdnsDaemonMissing);
        texts.push_back(p.title);
        texts.push_back(p.subtitle.value_or(""));
    };
    HostSessionSnapshot s;
    status(s, "x");
    status(s);
    s.listener = HostListenerStatus::starting();
    status(s);
    s.listener = HostListenerStatus::failed("x");
    status(s);
    s.listener = HostListenerStatus::listening(1);
    status(s);
    s.permissions = protocol::HostPermissionState{0x3};
    status(s);
    status(s, std::nullopt, true);
    s.pairing.code = security::PairingCode(1);
    status(s);
    ClientConnectionSnapshot c;
    c.clientName = "x";
    s.connection = c;
    status(s);
    s.connection->phase = ClientConnectionPhase::recovering(1);
    status(s);
    s.connection->phase = ClientConnectionPhase::streaming();
    s.connection->activeDisplay = protocol::DisplayInfo{};
    for (const auto& pipeline : {HostPipelineStatus::running(), HostPipelineStatus::stopped("x"),
                                 HostPipelineStatus::failed("x"), HostPipelineStatus::noDisplay(),
                                 HostPipelineStatus::waitingForScreenRecording()}) {
        s.connection->pipeline = pipeline;
        status(s);
    }
    s.approval = PairingApprovalRequest{};
    status(s);

    PairingWindowSnapshot pairing;
    pairing.code = security::PairingCode(1);
    for (const auto& attempt :
         {PairingAttemptStatus::waitingForDevice(), PairingAttemptStatus::inProgress("x"),
          PairingAttemptStatus::awaitingApproval("x"), PairingAttemptStatus::succeeded("x"),
          PairingAttemptStatus::expired()}) {
        pairing.attempt = attempt;
        texts.push_back(ui::pairingAttemptText(pairing));
    }
    for (const auto& reason : {PairingFailureReason::codeMismatch(), PairingFailureReason::disconnected(),
                               PairingFailureReason::denied(), PairingFailureReason::timedOut(),
                               PairingFailureReason::saveFailed("x")}) {
        pairing.attempt = PairingAttemptStatus::failed("x", reason);
        texts.push_back(ui::pairingAttemptText(pairing));
        pairing.attempt = PairingAttemptStatus::waitingForDevice();
        pairing.lastFailure = reason;
        texts.push_back(ui::pairingAttemptText(pairing));
    }
    protocol::DisplayInfo display;
    display.name = "x";
    display.backingScale = 2;   // names the scale
    texts.push_back(ui::displaySummaryText(display) + ui::millisecondsText(1) + ui::bitrateText(1) +
                    ui::pairingCodeText(1) + ui::countdownText(61));
    for (ui::HostWindowKind kind : ui::allHostWindowKinds) {
        texts.emplace_back(ui::hostWindowSettings(kind).title);
    }
    // The window shown before a host with an unreadable identity stops; its line breaks are layout,
    // not characters to draw.
    std::string stopMessage = HostApplication::unreadableIdentityMessage("/home/ada/.config/autostart/x.desktop", "/home/ada");
    std::erase(stopMessage, '\n');
    texts.push_back(stopMessage);
    for (auto status : {ui::SettingsLoginItemStatus::notFound, ui::SettingsLoginItemStatus::enabled}) {
        texts.push_back(ui::loginItemErrorText("", true, status));
        texts.push_back(ui::loginItemErrorText("x", false, status));
    }
    for (const ui::NoticeBanner& notice : {ui::lostPairingsNotice(), ui::settingsResetNotice()}) {
        texts.insert(texts.end(), {notice.text, notice.dismissText});
    }
    for (const int code : {EACCES, EROFS, ENOSPC, ENOTDIR, EIO}) {
        texts.push_back(ui::loginItemFailureDescription(std::error_code(code, std::generic_category()), "~/x"));
        texts.push_back(ui::loginItemFailureDescription(std::error_code(code, std::generic_category()), ""));
    }
    return texts;
}

TEST(InterfaceFontTest, TheChosenFamilyDrawsEveryCharacterOfTheInterfaceTexts) {
    const auto family = ensureInterfaceFont();
    ASSERT_TRUE(family) << "no font for Traditional Chinese is installed";
    const QRawFont raw = QRawFont::fromFont(QFont(*family));
    ASSERT_TRUE(raw.isValid());
    std::string missing;
    for (const std::string& text : textCatalogue()) {
        for (char32_t character : QString::fromStdString(text).toUcs4()) {
            if (!raw.supportsCharacter(character)) {
                missing += QString::fromUcs4(&character, 1).toStdString() + " ";
            }
        }
    }
    EXPECT_EQ(missing, "") << family->toStdString();
}

} // namespace
} // namespace druvel::uiqt
