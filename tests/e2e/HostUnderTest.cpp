#include "tests/e2e/HostUnderTest.h"

#include "app/host/LinuxHostServices.h"
#include "app/root/HostCompositionRoot.h"
#include "tests/support/XvfbServer.h"

#include <cstdlib>
#include <future>

namespace druvel::e2e {

namespace {

// Nothing is published: the test reaches the host by its loopback address, and no service discovery
// daemon runs here.
class UnpublishedService final : public transport::ServiceAdvertiser {
public:
    void publish(const protocol::BonjourAdvertisement&, std::uint16_t) override {}
    void withdraw() override {}
};

} // namespace

std::string endToEndSkipReason() {
    const char* keyring = std::getenv("DRUVEL_E2E_KEYRING");
    if (keyring == nullptr || std::string(keyring) != "1") {
        return "no private keyring: run through tests/e2e/run-e2e-tests.sh (ctest: e2e_loopback)";
    }
    if (!testsupport::XvfbServer::available()) {
        return "Xvfb is not installed (scripts/setup-deps installs the xvfb package)";
    }
    return {};
}

HostUnderTest::HostUnderTest(hostcore::HostInfo info) {
    root::HostCompositionOptions options;
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    options.chainQueues = chainQueues_;
    options.makeAdvertiser = [] { return std::make_shared<UnpublishedService>(); };
    controller_ = root::makeHostSessionController(std::move(info), host::makeSystemPermissionProvider(), std::move(options));
    controller_->setSnapshotHandler([this](const hostcore::HostSessionSnapshot& snapshot) {
        {
            std::lock_guard guard(lock_);
            latest_ = snapshot;
        }
        changed_.notify_all();
    });
    controller_->start();
}

HostUnderTest::~HostUnderTest() { stop(); }

void HostUnderTest::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    controller_->queue().runSync([this] { controller_->stop(); });
    chainQueues_->drain(std::chrono::seconds(5));
    controller_->setSnapshotHandler(nullptr);
    controller_->queue().runSync([] {});
}

hostcore::HostSessionSnapshot HostUnderTest::snapshot() const {
    std::lock_guard guard(lock_);
    return latest_;
}

std::optional<hostcore::HostSessionSnapshot> HostUnderTest::waitFor(
    const std::function<bool(const hostcore::HostSessionSnapshot&)>& predicate, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return predicate(latest_); })) {
        return std::nullopt;
    }
    return latest_;
}

std::uint16_t HostUnderTest::waitForPort(std::chrono::milliseconds timeout) const {
    const auto snapshot = waitFor([](const auto& s) { return s.listener.template is<hostcore::HostListenerStatus::Listening>(); },
                                  timeout);
    return snapshot ? std::get<hostcore::HostListenerStatus::Listening>(snapshot->listener.value).port : 0;
}

std::string HostUnderTest::pairClient(const std::function<void(std::uint16_t, security::PairingCode)>& pair,
                                      std::chrono::milliseconds timeout) {
    const std::uint16_t port = waitForPort(timeout);
    if (port == 0) {
        return "the host does not listen";
    }
    controller().openPairingWindow();
    const auto shown = waitFor([](const auto& s) { return s.pairing.code.has_value(); }, timeout);
    if (!shown) {
        return "no pairing code shown";
    }
    auto paired = std::async(std::launch::async, [&pair, port, code = *shown->pairing.code] { pair(port, code); });
    const auto asked = waitFor([](const auto& s) { return s.approval.has_value(); }, timeout);
    if (!asked) {
        return "no approval asked"; // the future waits for `pair` to give up
    }
    controller().resolveApproval(asked->approval->id, true);
    paired.get();
    return {};
}

std::vector<std::string> HostUnderTest::eventTexts() const {
    std::vector<std::string> texts;
    for (const auto& event : snapshot().events) {
        texts.push_back(event.text);
    }
    return texts;
}

} // namespace druvel::e2e
