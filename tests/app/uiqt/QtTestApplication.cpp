// One QApplication for the whole test program, on the offscreen platform unless the caller chose
// another, with the runtime folder in a temporary place.
#include "app/uiqt/InterfaceFont.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform cannot raise windows and says so at every opening.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("does not support raise()"))) {
        return;
    }
    if (standardHandler != nullptr) {
        standardHandler(type, context, message);
    }
}

class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        std::string runtime = (std::filesystem::temp_directory_path() / "druvel-uiqt-XXXXXX").string();
        if (::mkdtemp(runtime.data()) != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "druvel_uiqt_tests";
        static char* argv[] = {name, nullptr};
        standardHandler = qInstallMessageHandler(quietMessages);
        application_ = new QApplication(argc, argv);
        druvel::uiqt::ensureInterfaceFont();
    }
    void TearDown() override {
        delete application_;
        application_ = nullptr;
    }

private:
    QApplication* application_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
