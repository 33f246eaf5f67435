#include "app/uiqt/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <exception>
#include <utility>

namespace druvel::uiqt {
namespace {

class QtWorkItem final : public platform::WorkItem {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

} // namespace

QtMainQueue::QtMainQueue(std::string label) : label_(std::move(label)), context_(new QObject) {}

QtMainQueue::~QtMainQueue() {
    // Work still queued for the context is dropped with it; deleteLater is safe from any thread.
    context_->deleteLater();
}

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

std::shared_ptr<platform::WorkItem> QtMainQueue::postAfter(std::chrono::microseconds delay, std::function<void()> work) {
    auto item = std::make_shared<QtWorkItem>();
    const auto milliseconds = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
    const int interval = static_cast<int>(std::min<std::int64_t>(milliseconds, std::numeric_limits<int>::max()));
    // The timer is started on the GUI thread, whatever thread asked for it.
    QObject* context = context_;
    post([context, interval, item, work = std::move(work)]() mutable {
        QTimer::singleShot(interval, Qt::PreciseTimer, context, [item, work = std::move(work)] {
            if (!item->cancelled.load()) {
                work();
            }
        });
    });
    return item;
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

void QtMainQueue::runSync(std::function<void()> work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        context_,
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace druvel::uiqt
