#pragma once

// The process's one connection to the accessibility bus through libatspi. libatspi is not
// thread-safe and delivers its events from a GLib main loop, so every libatspi call runs on one
// thread of this connection ("textfocus.observer"), which owns a main context of its own; callers
// on other threads hand work over with run() and wait for it.
//
// connect() runs atspi_init on that thread and waits for it with a deadline (it hangs when the
// session or accessibility bus daemon stops answering); a bus that cannot be reached in time
// gives no connection. Calls are bounded by atspi_set_timeout (0.25 s per call).
//
// The connection also keeps what AT-SPI has no call for: the element that has the keyboard focus
// (from focus events: the event's detail is trusted, since the state set read in the handler may
// not show the focus yet) and the process of the last activated window.

#include "app/input/TextFocusTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct _AtspiAccessible;
struct _GMainContext;
struct _GMainLoop;

namespace druvel::input {

class AtspiConnection;

// An element of the accessibility tree: the desktop (standing for the whole system), an
// application by process, or one accessible object (compared by bus name and object path).
class AtspiElement final : public TextFocusPlatformObject {
public:
    enum class Kind : std::uint8_t { systemWide, application, accessible };

    static std::shared_ptr<const AtspiElement> systemWide();
    static std::shared_ptr<const AtspiElement> application(std::int32_t pid);
    // On the connection's thread only; takes a reference of its own.
    static std::shared_ptr<const AtspiElement> accessible(std::shared_ptr<AtspiConnection> connection,
                                                          _AtspiAccessible* object);
    ~AtspiElement() override;

    bool isEqual(const TextFocusPlatformObject& other) const override;
    std::size_t hashValue() const override;

    Kind kind() const { return kind_; }
    std::int32_t pid() const { return pid_; }
    _AtspiAccessible* object() const { return object_; }

private:
    AtspiElement(Kind kind, std::int32_t pid) : kind_(kind), pid_(pid) {}

    Kind kind_;
    std::int32_t pid_ = 0;
    _AtspiAccessible* object_ = nullptr;
    std::shared_ptr<AtspiConnection> connection_;
    std::string busName_;
    std::string path_;
};

// An event of the accessibility bus, as the listeners of this connection see it.
struct AtspiBusEvent {
    enum class Type : std::uint8_t { focusGained, caretMoved, textChanged, destroyed, windowActivated };
    Type type;
    std::shared_ptr<const AtspiElement> source;
    std::int32_t pid = 0; // of the source's application; 0 when unknown
};

class AtspiConnection : public std::enable_shared_from_this<AtspiConnection> {
public:
    // The process's connection (libatspi keeps one per process and cannot start again after a
    // failure): the first call connects, waiting at most `deadline`; every later call returns the
    // same answer. Absent when the accessibility bus could not be reached. Never destroyed.
    static std::shared_ptr<AtspiConnection> shared(std::chrono::milliseconds deadline);

    AtspiConnection(const AtspiConnection&) = delete;
    AtspiConnection& operator=(const AtspiConnection&) = delete;

    // Runs `work` on the connection's thread and waits for it; an exception it throws reaches the
    // caller. On the thread itself it runs directly.
    template <typename Work>
    auto run(Work&& work) -> decltype(work()) {
        using Result = decltype(work());
        if (isCurrent()) {
            return work();
        }
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }
    // Runs `work` on the connection's thread later.
    void post(std::function<void()> work);
    bool isCurrent() const { return std::this_thread::get_id() == threadID_; }

    // On the connection's thread: the focused element as the last focus events left it, and the
    // process of the last activated window.
    // Both are hints: an application that quits says nothing, and one that has just started may
    // not send its first events (its bridge drops them until it has learnt who listens).
    std::shared_ptr<const AtspiElement> focusedElement() const { return focused_; }
    std::optional<std::int32_t> activePID() const { return activePID_; }
    // On the connection's thread: forgets the focused element when it is `element`.
    void forgetFocus(const AtspiElement& element) {
        if (focused_ && focused_->isEqual(element)) {
            focused_.reset();
        }
    }

    // Sinks see every event, on the connection's thread; none is called once removal returns
    // unless it had already begun.
    std::uint64_t addEventSink(std::function<void(const AtspiBusEvent&)> sink);
    void removeEventSink(std::uint64_t id);

private:
    AtspiConnection() = default;

    void threadBody(std::promise<bool> ready);
    void handleEvent(void* event);

    std::thread::id threadID_;
    _GMainContext* context_ = nullptr;
    _GMainLoop* loop_ = nullptr;
    void* listener_ = nullptr;

    // Confined to the connection's thread.
    std::shared_ptr<const AtspiElement> focused_;
    std::optional<std::int32_t> activePID_;

    std::mutex sinksLock_;
    std::uint64_t nextSinkID_ = 1;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void(const AtspiBusEvent&)>>> sinks_;
};

} // namespace druvel::input
