#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace druvel::uiqt {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread: the handler only writes the
// signal's number into a pipe, which a socket notifier reads in the event loop. One instance per
// process; the previous dispositions come back when it is destroyed.
class StopSignalNotifier final : public QObject {
public:
    explicit StopSignalNotifier(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    ~StopSignalNotifier() override;
    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace druvel::uiqt
