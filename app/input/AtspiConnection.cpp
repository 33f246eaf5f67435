#include "app/input/AtspiConnection.h"

#include <atspi/atspi.h>

#include <cstring>
#include <pthread.h>
#include <vector>

namespace druvel::input {

namespace {

std::size_t hashText(const std::string& text) { return std::hash<std::string>{}(text); }

} // namespace

// ---- AtspiElement ----

std::shared_ptr<const AtspiElement> AtspiElement::systemWide() {
    return std::shared_ptr<const AtspiElement>(new AtspiElement(Kind::systemWide, 0));
}

std::shared_ptr<const AtspiElement> AtspiElement::application(std::int32_t pid) {
    return std::shared_ptr<const AtspiElement>(new AtspiElement(Kind::application, pid));
}

std::shared_ptr<const AtspiElement> AtspiElement::accessible(std::shared_ptr<AtspiConnection> connection,
                                                             AtspiAccessible* object) {
    auto* element = new AtspiElement(Kind::accessible, 0);
    element->object_ = static_cast<AtspiAccessible*>(g_object_ref(object));
    element->connection_ = std::move(connection);
    const AtspiObject* base = ATSPI_OBJECT(object);
    if (base->app && base->app->bus_name) {
        element->busName_ = base->app->bus_name;
    }
    if (base->path) {
        element->path_ = base->path;
    }
    return std::shared_ptr<const AtspiElement>(element);
}

AtspiElement::~AtspiElement() {
    if (object_ && connection_) {
        // The last reference may finalize the object, which touches libatspi's caches: only on
        // the connection's thread.
        AtspiAccessible* object = object_;
        connection_->post([object] { g_object_unref(object); });
    }
}

bool AtspiElement::isEqual(const TextFocusPlatformObject& other) const {
    const auto* e = dynamic_cast<const AtspiElement*>(&other);
    if (!e || e->kind_ != kind_) {
        return false;
    }
    switch (kind_) {
    case Kind::systemWide: return true;
    case Kind::application: return pid_ == e->pid_;
    case Kind::accessible: return object_ == e->object_ || (busName_ == e->busName_ && path_ == e->path_);
    }
    return false;
}

std::size_t AtspiElement::hashValue() const {
    switch (kind_) {
    case Kind::systemWide: return 0x5157;
    case Kind::application: return std::hash<std::int32_t>{}(pid_);
    case Kind::accessible: return hashText(busName_) * 31 + hashText(path_);
    }
    return 0;
}

// ---- AtspiConnection ----

std::shared_ptr<AtspiConnection> AtspiConnection::shared(std::chrono::milliseconds deadline) {
    static std::mutex lock;
    static bool tried = false;
    static std::shared_ptr<AtspiConnection> connection;
    std::lock_guard guard(lock);
    if (tried) {
        return connection;
    }
    tried = true;
    std::shared_ptr<AtspiConnection> candidate(new AtspiConnection());
    std::promise<bool> ready;
    auto answer = ready.get_future();
    std::promise<std::thread::id> started;
    auto threadID = started.get_future();
    // Detached: when atspi_init hangs the thread stays blocked in it and is abandoned.
    std::thread([candidate, ready = std::move(ready), started = std::move(started)]() mutable {
        pthread_setname_np(pthread_self(), "textfocus.obs");
        started.set_value(std::this_thread::get_id());
        candidate->threadBody(std::move(ready));
    }).detach();
    candidate->threadID_ = threadID.get();
    if (answer.wait_for(deadline) != std::future_status::ready || !answer.get()) {
        return nullptr;
    }
    connection = candidate;
    return connection;
}

void AtspiConnection::threadBody(std::promise<bool> ready) {
    // atspi_init returns 2 at once when the bus cannot be reached; any further libatspi call would
    // then abort the process.
    const int result = atspi_init();
    if (result != 0 && result != 1) {
        ready.set_value(false);
        return;
    }
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    atspi_set_main_context(context_);
    atspi_set_timeout(250, 1000);
    loop_ = g_main_loop_new(context_, FALSE);

    AtspiEventListener* listener = atspi_event_listener_new(
        [](::AtspiEvent* event, void* self) { static_cast<AtspiConnection*>(self)->handleEvent(event); }, this, nullptr);
    listener_ = listener;
    for (const char* type : {"object:state-changed:focused", "object:state-changed:defunct", "object:text-caret-moved",
                             "object:text-changed", "window:activate"}) {
        atspi_event_listener_register(listener, type, nullptr);
    }
    ready.set_value(true);
    g_main_loop_run(loop_);
}

void AtspiConnection::post(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::uint64_t AtspiConnection::addEventSink(std::function<void(const AtspiBusEvent&)> sink) {
    std::lock_guard guard(sinksLock_);
    const std::uint64_t id = nextSinkID_++;
    sinks_[id] = std::make_shared<const std::function<void(const AtspiBusEvent&)>>(std::move(sink));
    return id;
}

void AtspiConnection::removeEventSink(std::uint64_t id) {
    std::lock_guard guard(sinksLock_);
    sinks_.erase(id);
}

void AtspiConnection::handleEvent(void* raw) {
    auto* e = static_cast<::AtspiEvent*>(raw);
    if (!e) {
        return;
    }
    // The listener owns the event it is given.
    std::unique_ptr<::AtspiEvent, void (*)(::AtspiEvent*)> owned(
        e, [](::AtspiEvent* event) { g_boxed_free(ATSPI_TYPE_EVENT, event); });
    if (!e->type || !e->source) {
        return;
    }
    const std::string type = e->type;
    AtspiBusEvent out{};
    if (type.rfind("object:state-changed:focused", 0) == 0) {
        out.type = AtspiBusEvent::Type::focusGained;
    } else if (type.rfind("object:state-changed:defunct", 0) == 0) {
        out.type = AtspiBusEvent::Type::destroyed;
    } else if (type.rfind("object:text-caret-moved", 0) == 0) {
        out.type = AtspiBusEvent::Type::caretMoved;
    } else if (type.rfind("object:text-changed", 0) == 0) {
        out.type = AtspiBusEvent::Type::textChanged;
    } else if (type.rfind("window:activate", 0) == 0) {
        out.type = AtspiBusEvent::Type::windowActivated;
    } else {
        return;
    }
    out.source = AtspiElement::accessible(shared_from_this(), e->source);
    GError* error = nullptr;
    const gint pid = atspi_accessible_get_process_id(e->source, &error);
    if (error) {
        g_error_free(error);
    } else if (pid > 0) {
        out.pid = pid;
    }

    switch (out.type) {
    case AtspiBusEvent::Type::focusGained:
        if (e->detail1 == 0) {
            if (focused_ && focused_->isEqual(*out.source)) {
                focused_.reset();
            }
            return; // a loss is no focus change of its own: the gain follows
        }
        if (focused_ && focused_->isEqual(*out.source)) {
            return; // each focus change arrives twice
        }
        focused_ = out.source;
        break;
    case AtspiBusEvent::Type::destroyed:
        if (e->detail1 == 0) {
            return;
        }
        if (focused_ && focused_->isEqual(*out.source)) {
            focused_.reset();
        }
        break;
    case AtspiBusEvent::Type::windowActivated:
        if (out.pid > 0) {
            activePID_ = out.pid;
        }
        break;
    default: break;
    }

    std::vector<std::shared_ptr<const std::function<void(const AtspiBusEvent&)>>> sinks;
    {
        std::lock_guard guard(sinksLock_);
        for (const auto& [id, sink] : sinks_) {
            sinks.push_back(sink);
        }
    }
    for (const auto& sink : sinks) {
        (*sink)(out);
    }
}

} // namespace druvel::input
