#include "app/ui/ApprovalContent.h"

#include "app/ui/HostAppModel.h"
#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeWindowBackend.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::PairingApprovalRequest;
using platform::Date;
using Strings = std::vector<std::string>;

constexpr Date now{5000};

PairingApprovalRequest request(std::string name, std::string model, double secondsLeft) {
    PairingApprovalRequest r;
    r.id = protocol::UUID::random();
    r.clientName = std::move(name);
    r.deviceModel = std::move(model);
    r.fingerprint = "a1b2c3d4";
    r.deadline = Date{now.sinceReferenceDate + secondsLeft};
    return r;
}

TEST(ApprovalContentTest, RequestTexts) {
    const auto r = request("小明的 iPhone", "iPhone15,2", 60);
    const auto c = ApprovalContent::make(r, now);
    EXPECT_EQ(c.requestID, r.id);
    EXPECT_EQ(c.symbol, "iphone.gen3");
    EXPECT_EQ(c.question, "允許「小明的 iPhone」配對？");
    EXPECT_EQ(c.explanation,
              "只有在你的 iPhone 正顯示「請在 Mac 上按允許」時才按「允許」。如果 iPhone 顯示錯誤，或你沒有正在配對，請按「拒絕」。");
    EXPECT_EQ(c.modelLine, "裝置型號：iPhone15,2");
    EXPECT_EQ(c.fingerprintLine, "裝置指紋：a1b2c3d4");
    EXPECT_EQ(c.denyTitle, "拒絕");
    EXPECT_EQ(c.allowTitle, "允許");

    const auto noModel = ApprovalContent::make(request("小明", "", 60), now);
    EXPECT_EQ(noModel.modelLine, std::nullopt);
    EXPECT_EQ(noModel.fingerprintLine, "裝置指紋：a1b2c3d4");
}

TEST(ApprovalContentTest, WithoutRequestOnlyTheEmptyLine) {
    const auto c = ApprovalContent::make(std::nullopt, now);
    EXPECT_FALSE(c.requestID);
    EXPECT_EQ(c.emptyText, "沒有待處理的配對要求");
    EXPECT_TRUE(c.question.empty());
    EXPECT_EQ(c.answerForKey(WindowKey::escape), std::nullopt);
}

TEST(ApprovalContentTest, CountdownRoundsUpAndStaysAtZero) {
    for (const auto& [left, text] : std::vector<std::pair<double, std::string>>{
             {59.1, "60 秒後自動拒絕"}, {60, "60 秒後自動拒絕"}, {0.4, "1 秒後自動拒絕"},
             {0, "0 秒後自動拒絕"}, {-12.5, "0 秒後自動拒絕"}}) {
        SCOPED_TRACE(left);
        EXPECT_EQ(ApprovalContent::make(request("小明", "", left), now).countdownText, text);
    }
}

TEST(ApprovalContentTest, DeviceTextsAreShownWithoutControlsOrDirectionOverrides) {
    // A name that would reverse the question around it and start a new line.
    const auto c = ApprovalContent::make(request("Eve\u202E\u2066\n\u0007允許", "X\u202Dy\r", 60), now);
    EXPECT_EQ(c.question, "允許「Eve允許」配對？");
    EXPECT_EQ(c.modelLine, "裝置型號：Xy");
}

TEST(ApprovalContentTest, OnlyEscapeAnswersAndItRefuses) {
    const auto c = ApprovalContent::make(request("小明", "", 60), now);
    EXPECT_EQ(c.answerForKey(WindowKey::escape), false);
    EXPECT_EQ(c.answerForKey(WindowKey::returnKey), std::nullopt);
    EXPECT_EQ(c.answerForKey(WindowKey::space), std::nullopt);
}

class ApprovalAnswerTest : public ::testing::Test {
protected:
    std::shared_ptr<HostAppModel> makeModel(bool withController) {
        HostAppModel::Dependencies deps;
        if (withController) {
            deps.controller = controller;
        }
        deps.mainQueue = executor.makeQueue("main");
        deps.defaults = std::make_shared<platform::InMemoryPreferencesStore>();
        deps.windowBackend = backend;
        auto model = HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
        return model;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
};

TEST_F(ApprovalAnswerTest, ButtonsAndEscapeAnswerTheRequestOnScreen) {
    auto model = makeModel(true);
    const auto first = request("小明", "", 60);
    const auto second = request("小華", "", 60);

    auto content = ApprovalContent::make(first, now);
    answer(*model, content, *content.answerForKey(WindowKey::escape));
    EXPECT_EQ(controller->takeCalls(), Strings{"deny " + first.id.text()});

    // A new request replaces the first: both buttons now answer the new one.
    content = ApprovalContent::make(second, now);
    answer(*model, content, true);
    answer(*model, content, false);
    EXPECT_EQ(controller->takeCalls(), (Strings{"allow " + second.id.text(), "deny " + second.id.text()}));

    // Nothing to answer without a request.
    answer(*model, ApprovalContent::make(std::nullopt, now), true);
    EXPECT_TRUE(controller->takeCalls().empty());
}

TEST_F(ApprovalAnswerTest, WithoutControllerTheButtonsDoNothing) {
    auto model = makeModel(false);
    answer(*model, ApprovalContent::make(request("小明", "", 60), now), true);
    EXPECT_TRUE(controller->calls().empty());
}

} // namespace
} // namespace druvel::ui
