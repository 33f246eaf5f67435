#include "app/clipboard/X11SelectionPasteboardApi.h"

#include "app/clipboard/PasteboardTypeMapping.h"
#include "app/input/XcbConnection.h"
#include "platform/Utf8.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace druvel::appclipboard {

namespace {

using Clock = std::chrono::steady_clock;
using input::XcbReply;

constexpr auto conversionTimeout = std::chrono::seconds(3);
// A whole incoming transfer ends within this, and after its first seconds it must keep up a
// minimum rate: an owner feeding a byte now and then cannot hold the thread.
constexpr auto incomingTransferLimit = std::chrono::seconds(30);
constexpr auto incomingRateGrace = std::chrono::seconds(3);
constexpr std::uint64_t minIncomingBytesPerSecond = 256 * 1024;
constexpr auto ownershipTimeout = std::chrono::seconds(2);
constexpr auto outgoingTransferTimeout = std::chrono::seconds(10);
constexpr std::size_t maxIncomingBytes = 256u * 1024 * 1024;
constexpr std::size_t maxChunkBytes = 256u * 1024;

// A value handed from the selection thread to a waiting caller.
template <typename T>
struct Handoff {
    std::promise<T> promise;
};

using SharedBytes = std::shared_ptr<const Bytes>;

// Whether an incoming transfer that began at `started` and has brought `received` bytes by `now`
// is under the minimum rate.
bool tooSlow(Clock::time_point started, Clock::time_point now, std::uint64_t received) {
    const auto elapsed = now - started;
    if (elapsed <= incomingRateGrace) {
        return false;
    }
    const auto rated = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - incomingRateGrace);
    return received * 1000 < minIncomingBytesPerSecond * static_cast<std::uint64_t>(rated.count());
}

// Data read while this process owns the selection: at hand, or a conversion to wait for.
struct OwnedRead {
    std::optional<Bytes> data;
    std::optional<std::shared_future<SharedBytes>> pending;
    Clock::time_point deadline;
};

} // namespace

class X11SelectionPasteboardApi::Worker {
public:
    explicit Worker(const std::string& displayName) : connection_(displayName), c_(connection_.get()) {
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (xfixes == nullptr || xfixes->present == 0) {
            throw input::X11Error(input::X11Error::Case::extensionMissing, "XFIXES");
        }
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        if (!version) {
            throw input::X11Error(input::X11Error::Case::extensionMissing, "XFIXES");
        }
        xfixesFirstEvent_ = xfixes->first_event;

        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, connection_.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        multiple_ = atom("MULTIPLE");
        incr_ = atom("INCR");
        atomPair_ = atom("ATOM_PAIR");
        transferProperty_ = atom("DRUVEL_SELECTION");
        timeProperty_ = atom("DRUVEL_TIMESTAMP");
        xcb_xfixes_select_selection_input(c_, window_, clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        const std::size_t maxRequest = static_cast<std::size_t>(xcb_get_maximum_request_length(c_)) * 4;
        chunkBytes_ = std::min(maxChunkBytes, maxRequest > 1024 ? maxRequest - 1024 : std::size_t{1024});
        sync();

        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            throw input::X11Error(input::X11Error::Case::requestFailed, "eventfd");
        }
        converter_ = std::thread([this] { convertLoop(); });
        thread_ = std::thread([this] { loop(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        // Stops the conversions of what we offered, then the converter.
        owned_.reset();
        {
            std::lock_guard lock(jobsMutex_);
            converterStopping_ = true;
        }
        jobsReady_.notify_all();
        converter_.join();
        ::close(wakeFd_);
    }

    // Runs `work` on the selection thread and returns its result.
    template <typename F>
    auto call(F work) -> decltype(work()) {
        using R = decltype(work());
        auto handoff = std::make_shared<Handoff<R>>();
        auto future = handoff->promise.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([handoff, work = std::move(work)]() mutable { handoff->promise.set_value(work()); });
        }
        wake();
        return future.get();
    }

    // ---- operations, on the selection thread ----

    std::int64_t changeCount() {
        sync();
        return changeCount_;
    }

    std::optional<std::vector<std::string>> types() {
        if (owned_) {
            return owned_->types;
        }
        if (broken() || !selectionHasOwner()) {
            return std::nullopt;
        }
        const auto reply = convert(targets_);
        if (!reply || reply->format != 32) {
            return std::nullopt;
        }
        std::vector<xcb_atom_t> atoms(reply->data.size() / 4);
        std::memcpy(atoms.data(), reply->data.data(), atoms.size() * 4);
        std::vector<std::string> result;
        offeredTargets_.clear();
        for (const xcb_atom_t target : atoms) {
            const std::string name = atomName(target);
            if (name.empty() || target == targets_ || target == timestamp_ || target == multiple_) {
                continue;
            }
            offeredTargets_.insert(target);
            const std::string type = PasteboardTypeMapping::typeForTarget(name);
            if (std::find(result.begin(), result.end(), type) == result.end()) {
                result.push_back(type);
            }
        }
        offeredAt_ = changeCount_;
        return result;
    }

    // While we own the selection, a provided type not made yet is converted on the converter
    // thread; the caller waits for it, not this thread.
    OwnedRead ownedData(const std::string& type) {
        if (owned_->availability(type) == Availability::converting) {
            const Conversion& conversion = startConversion(type);
            return OwnedRead{std::nullopt, conversion.result, conversion.deadline};
        }
        const auto data = owned_->dataFor(type);
        return OwnedRead{data ? std::optional<Bytes>(*data) : std::nullopt, std::nullopt, {}};
    }

    bool owned() const { return owned_ != nullptr; }

    std::optional<Bytes> dataForType(const std::string& type) {
        if (broken()) {
            return std::nullopt;
        }
        sync();
        const bool targetsKnown = offeredAt_ == changeCount_;
        for (const auto& name : PasteboardTypeMapping::targetsForType(type)) {
            const xcb_atom_t target = atom(name);
            if (targetsKnown && !offeredTargets_.contains(target)) {
                continue;
            }
            if (auto reply = convert(target)) {
                return std::move(reply->data);
            }
        }
        return std::nullopt;
    }

    std::int64_t clearContents() {
        if (owned_) {
            replaceOwned(nullptr);
            xcb_set_selection_owner(c_, XCB_NONE, clipboard_, serverTime());
        }
        return changeCount();
    }

    bool writeItem(PasteboardItem item) {
        if (broken()) {
            return false;
        }
        auto owned = std::make_unique<Owned>();
        owned->generation = ++generations_;
        for (const auto& [type, bytes] : item.data()) {
            owned->data[type] = std::make_shared<const Bytes>(bytes);
        }
        owned->provider = item.provider();
        owned->providedTypes = std::set<std::string>(item.providedTypes().begin(), item.providedTypes().end());
        owned->types = item.types();
        for (const auto& type : owned->types) {
            for (const auto& name : PasteboardTypeMapping::targetsForType(type)) {
                const xcb_atom_t target = atom(name);
                if (!owned->typeOfTarget.contains(target)) {
                    owned->targets.push_back(target);
                    owned->typeOfTarget[target] = type;
                }
            }
        }
        owned->time = serverTime();
        const xcb_timestamp_t time = owned->time;
        replaceOwned(std::move(owned));
        announced_ = false;
        awaitedOwnership_ = time;
        xcb_set_selection_owner(c_, window_, clipboard_, time);
        XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
        if (!owner || owner->owner != window_) {
            replaceOwned(nullptr);
            awaitedOwnership_.reset();
            return false;
        }
        waitUntil([this] { return announced_; }, ownershipTimeout);
        awaitedOwnership_.reset();
        return true;
    }

private:
    enum class Availability { ready, converting, unavailable };

    // A provided type being made on the converter thread.
    struct Conversion {
        std::stop_source stop;
        Clock::time_point deadline;
        std::shared_future<SharedBytes> result;
    };

    // What this process offers while it owns the selection.
    struct Owned {
        ~Owned() {
            for (auto& [type, conversion] : converting) {
                conversion.stop.request_stop();
            }
        }

        std::uint64_t generation = 0;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        std::vector<std::string> types;
        std::vector<xcb_atom_t> targets;
        std::map<xcb_atom_t, std::string> typeOfTarget;
        std::map<std::string, std::shared_ptr<const Bytes>> data;
        std::shared_ptr<const PasteboardItemDataProvider> provider;
        std::set<std::string> providedTypes;
        std::set<std::string> providerFailed;
        std::map<std::string, Conversion> converting;

        // Whether a type's data is at hand, still to be made (or being made), or not to be had.
        Availability availability(const std::string& type) const {
            if (data.contains(type)) {
                return Availability::ready;
            }
            if (provider != nullptr && providedTypes.contains(type) && !providerFailed.contains(type)) {
                return Availability::converting;
            }
            return Availability::unavailable;
        }

        // The data of a type when at hand; a provided type once made is kept.
        SharedBytes dataFor(const std::string& type) const {
            const auto found = data.find(type);
            return found == data.end() ? nullptr : found->second;
        }
    };

    // One conversion for the converter thread.
    struct Job {
        std::shared_ptr<const PasteboardItemDataProvider> provider;
        std::string type;
        std::uint64_t generation;
        Clock::time_point deadline;
        std::stop_token stop;
        std::shared_ptr<std::promise<SharedBytes>> promise;
    };

    // One INCR transfer to a requestor, advanced each time it deletes the property.
    struct Outgoing {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        std::shared_ptr<const Bytes> data;
        std::size_t offset = 0;
        Clock::time_point lastActivity;
    };

    // The conversion this thread is waiting for.
    struct Incoming {
        xcb_atom_t target = XCB_NONE;
        bool done = false;
        bool failed = false;
        bool incremental = false;
        std::uint64_t progress = 0;
        std::uint8_t format = 8;
        Bytes data;
    };

    struct Converted {
        std::uint8_t format;
        Bytes data;
    };

    bool broken() const { return xcb_connection_has_error(c_) != 0; }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    void loop() {
        while (true) {
            xcb_flush(c_);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                dispatch(event);
                std::free(event);
            }
            std::vector<std::function<void()>> tasks;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
                stopping = stopping_;
            }
            if (!tasks.empty()) {
                for (auto& task : tasks) {
                    task();
                }
                continue;
            }
            if (stopping) {
                return;
            }
            expireOutgoing();
            expireConversions();
            xcb_flush(c_);
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {xcb_get_file_descriptor(c_), POLLIN, 0}};
            const nfds_t count = broken() ? 1 : 2;
            ::poll(fds, count, pollTimeout());
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto r = ::read(wakeFd_, &value, sizeof value);
            }
        }
    }

    // Milliseconds until something of ours times out; -1 when nothing can.
    int pollTimeout() const {
        std::int64_t timeout = outgoing_.empty() ? -1 : 1000;
        if (owned_) {
            const auto now = Clock::now();
            for (const auto& [type, conversion] : owned_->converting) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(conversion.deadline - now).count() + 1;
                timeout = timeout < 0 ? std::max<std::int64_t>(left, 0) : std::clamp<std::int64_t>(left, 0, timeout);
            }
        }
        return static_cast<int>(timeout);
    }

    // Hands a task to the selection thread.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake();
    }

    // ---- conversions, made on the converter thread ----

    // The conversion of a provided type of what we own, started unless it runs already.
    const Conversion& startConversion(const std::string& type) {
        if (const auto found = owned_->converting.find(type); found != owned_->converting.end()) {
            return found->second;
        }
        Conversion conversion;
        conversion.deadline = Clock::now() + conversionTimeLimit;
        auto promise = std::make_shared<std::promise<SharedBytes>>();
        conversion.result = promise->get_future().share();
        {
            std::lock_guard lock(jobsMutex_);
            jobs_.push_back(Job{owned_->provider, type, owned_->generation, conversion.deadline,
                                conversion.stop.get_token(), std::move(promise)});
        }
        jobsReady_.notify_one();
        return owned_->converting.emplace(type, std::move(conversion)).first->second;
    }

    // The converter thread: one conversion at a time, so at most one picture is held decoded.
    void convertLoop() {
        std::unique_lock lock(jobsMutex_);
        while (true) {
            jobsReady_.wait(lock, [this] { return converterStopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            const bool stopping = converterStopping_;
            lock.unlock();
            SharedBytes result;
            const ConversionBudget budget(job.deadline, job.stop);
            if (!stopping && !budget.spent()) {
                try {
                    if (auto made = job.provider->provideData(job.type, budget)) {
                        result = std::make_shared<const Bytes>(std::move(*made));
                    }
                } catch (const std::exception&) {
                    result = nullptr;
                }
            }
            job.promise->set_value(result);
            if (!stopping) {
                post([this, generation = job.generation, type = job.type, result] {
                    finishConversion(generation, type, result);
                });
            }
            lock.lock();
        }
    }

    // A conversion came back: keep its data (or remember the failure) and answer who waited for it.
    void finishConversion(std::uint64_t generation, const std::string& type, SharedBytes result) {
        if (!owned_ || owned_->generation != generation || !owned_->converting.contains(type)) {
            return;
        }
        owned_->converting.erase(type);
        if (result) {
            owned_->data[type] = std::move(result);
        } else {
            owned_->providerFailed.insert(type);
        }
        serveDeferred();
    }

    // A conversion past its deadline is stopped and counts as failed.
    void expireConversions() {
        if (!owned_) {
            return;
        }
        const auto now = Clock::now();
        bool expired = false;
        for (auto it = owned_->converting.begin(); it != owned_->converting.end();) {
            if (it->second.deadline > now) {
                ++it;
                continue;
            }
            it->second.stop.request_stop();
            owned_->providerFailed.insert(it->first);
            it = owned_->converting.erase(it);
            expired = true;
        }
        if (expired) {
            serveDeferred();
        }
    }

    // What we offer changes: requests still waiting for a conversion of the old item are refused.
    void replaceOwned(std::unique_ptr<Owned> owned) {
        auto waiting = std::move(deferred_);
        deferred_.clear();
        for (const auto& request : waiting) {
            answer(request, XCB_NONE);
        }
        owned_ = std::move(owned);
    }

    void serveDeferred() {
        auto waiting = std::move(deferred_);
        deferred_.clear();
        for (const auto& request : waiting) {
            serve(&request);
        }
    }

    // Handles events until `done` holds or the timeout passes; false on timeout or a broken connection.
    template <typename Done>
    bool waitUntil(Done done, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            xcb_flush(c_);
            if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                dispatch(event);
                std::free(event);
                continue;
            }
            if (broken()) {
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
        }
        return true;
    }

    // A round trip, then the events that arrived before its reply.
    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
            dispatch(event);
            std::free(event);
        }
    }

    xcb_atom_t atom(const std::string& name) {
        if (const auto found = atoms_.find(name); found != atoms_.end()) {
            return found->second;
        }
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        if (value != XCB_NONE) {
            atoms_[name] = value;
            names_[value] = name;
        }
        return value;
    }

    std::string atomName(xcb_atom_t value) {
        if (const auto found = names_.find(value); found != names_.end()) {
            return found->second;
        }
        XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, value), nullptr));
        if (!reply) {
            return {};
        }
        std::string name(xcb_get_atom_name_name(reply.get()),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        atoms_[name] = value;
        names_[value] = name;
        return name;
    }

    bool selectionHasOwner() {
        XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // A server timestamp: the time of a zero-length append to a property of our own window.
    xcb_timestamp_t serverTime() {
        observedTime_.reset();
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, timeProperty_, XCB_ATOM_STRING, 8, 0, nullptr);
        waitUntil([this] { return observedTime_.has_value(); }, ownershipTimeout);
        return observedTime_.value_or(XCB_CURRENT_TIME);
    }

    // Reads a whole property; with `remove` the server deletes it once read.
    std::optional<Converted> readProperty(xcb_window_t window, xcb_atom_t property, bool remove,
                                          xcb_atom_t* type = nullptr) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr));
        if (!reply || reply->bytes_after != 0) {
            return std::nullopt;
        }
        if (type != nullptr) {
            *type = reply->type;
        }
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        return Converted{reply->format, Bytes(value, value + length)};
    }

    // Asks the owner for one target and waits for the data, through INCR when it comes that way.
    std::optional<Converted> convert(xcb_atom_t target) {
        if (target == XCB_NONE) {
            return std::nullopt;
        }
        Incoming incoming;
        incoming.target = target;
        incoming_ = &incoming;
        xcb_delete_property(c_, window_, transferProperty_);
        xcb_convert_selection(c_, window_, clipboard_, target, transferProperty_, XCB_CURRENT_TIME);
        // Each piece within conversionTimeout; the whole within incomingTransferLimit and, after the
        // grace, at the minimum rate.
        const auto started = Clock::now();
        const auto deadline = started + incomingTransferLimit;
        std::uint64_t seen = 0;
        bool alive = true;
        while (alive && !incoming.done) {
            const auto now = Clock::now();
            if (now >= deadline || tooSlow(started, now, incoming.data.size())) {
                break;
            }
            alive = waitUntil([&] { return incoming.done || incoming.progress != seen; },
                              std::min<Clock::duration>(conversionTimeout, deadline - now));
            seen = incoming.progress;
        }
        incoming_ = nullptr;
        if (!incoming.done || incoming.failed) {
            return std::nullopt;
        }
        return Converted{incoming.format, std::move(incoming.data)};
    }

    void onSelectionNotify(const xcb_selection_notify_event_t* event) {
        Incoming* incoming = incoming_;
        if (incoming == nullptr || event->requestor != window_ || event->selection != clipboard_ ||
            event->target != incoming->target) {
            return;
        }
        if (event->property == XCB_NONE) {
            incoming->failed = incoming->done = true;
            return;
        }
        xcb_atom_t type = XCB_NONE;
        auto value = readProperty(window_, event->property, true, &type);
        if (!value || value->data.size() > maxIncomingBytes) {
            incoming->failed = incoming->done = true;
            return;
        }
        if (type == incr_) {
            // Deleting the INCR property (done by the read) asks the owner for the first piece.
            incoming->incremental = true;
            ++incoming->progress;
            return;
        }
        incoming->format = value->format;
        incoming->data = std::move(value->data);
        incoming->done = true;
    }

    void onIncomingPiece() {
        Incoming* incoming = incoming_;
        auto value = readProperty(window_, transferProperty_, true);
        if (!value) {
            incoming->failed = incoming->done = true;
            return;
        }
        ++incoming->progress;
        if (value->data.empty()) {
            incoming->done = true;
            return;
        }
        if (incoming->data.size() + value->data.size() > maxIncomingBytes) {
            incoming->failed = incoming->done = true;
            return;
        }
        incoming->format = value->format;
        incoming->data.insert(incoming->data.end(), value->data.begin(), value->data.end());
    }

    void dispatch(const xcb_generic_event_t* event) {
        const std::uint8_t kind = event->response_type & 0x7F;
        if (kind == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->selection == clipboard_) {
                ++changeCount_;
                if (awaitedOwnership_ && notify->owner == window_ &&
                    notify->selection_timestamp == *awaitedOwnership_) {
                    announced_ = true;
                }
            }
            return;
        }
        switch (kind) {
        case XCB_SELECTION_REQUEST:
            serve(reinterpret_cast<const xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
            if (clear->selection == clipboard_ && owned_) {
                // A clear from our own earlier release may arrive after we took the selection again.
                XcbReply<xcb_get_selection_owner_reply_t> owner(
                    xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
                if (!owner || owner->owner != window_) {
                    replaceOwned(nullptr);
                }
            }
            break;
        }
        case XCB_SELECTION_NOTIFY:
            onSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t*>(event));
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->window == window_) {
                if (property->atom == timeProperty_ && property->state == XCB_PROPERTY_NEW_VALUE) {
                    observedTime_ = property->time;
                } else if (property->atom == transferProperty_ && property->state == XCB_PROPERTY_NEW_VALUE &&
                           incoming_ != nullptr && incoming_->incremental && !incoming_->done) {
                    onIncomingPiece();
                }
            } else if (property->state == XCB_PROPERTY_DELETE) {
                continueOutgoing(property->window, property->atom);
            }
            break;
        }
        default:
            break;
        }
    }

    // ---- serving ----

    // Answers a request, or keeps it in deferred_ while a type it asks for is being converted.
    void serve(const xcb_selection_request_event_t* request) {
        // Server times are milliseconds that wrap after about 49 days: compared as serial numbers.
        const bool current =
            owned_ && request->selection == clipboard_ && request->owner == window_ &&
            (request->time == XCB_CURRENT_TIME || static_cast<std::int32_t>(request->time - owned_->time) >= 0);
        if (!current) {
            answer(*request, XCB_NONE);
            return;
        }
        // Clients older than the current conventions name no property: use the target's name.
        const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
        if (request->target == multiple_ && request->property == XCB_NONE) {
            answer(*request, XCB_NONE);
            return;
        }
        std::vector<xcb_atom_t> targets{request->target};
        if (request->target == multiple_) {
            targets.clear();
            if (const auto pairs = multiplePairs(request->requestor, property)) {
                for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
                    targets.push_back((*pairs)[i]);
                }
            }
        }
        bool waiting = false;
        for (const xcb_atom_t target : targets) {
            const auto type = owned_->typeOfTarget.find(target);
            if (type != owned_->typeOfTarget.end() && owned_->availability(type->second) == Availability::converting) {
                startConversion(type->second);
                waiting = true;
            }
        }
        if (waiting) {
            deferred_.push_back(*request);
            return;
        }
        const bool served = request->target == multiple_ ? serveMultiple(request->requestor, property)
                                                         : serveTarget(request->requestor, request->target, property);
        answer(*request, served ? property : XCB_NONE);
    }

    void answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        char buffer[32] = {};
        std::memcpy(buffer, &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
        xcb_flush(c_);
    }

    bool serveTarget(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        if (target == targets_) {
            std::vector<xcb_atom_t> list = {targets_, timestamp_, multiple_};
            list.insert(list.end(), owned_->targets.begin(), owned_->targets.end());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == timestamp_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &owned_->time);
            return true;
        }
        const auto type = owned_->typeOfTarget.find(target);
        if (type == owned_->typeOfTarget.end()) {
            return false;
        }
        const auto data = owned_->dataFor(type->second);
        if (data == nullptr) {
            return false;
        }
        if (data->size() <= chunkBytes_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                static_cast<std::uint32_t>(data->size()), data->data());
            return true;
        }
        // Too large for one request: announce the size as INCR and send pieces as the requestor
        // deletes the property.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
        std::erase_if(outgoing_, [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
        outgoing_.push_back({requestor, property, target, data, 0, Clock::now()});
        return true;
    }

    // The (target, property) pairs of a MULTIPLE request; none when the property holds no pairs.
    std::optional<std::vector<xcb_atom_t>> multiplePairs(xcb_window_t requestor, xcb_atom_t property) {
        auto pairs = readProperty(requestor, property, false);
        if (!pairs || pairs->format != 32 || pairs->data.size() % 8 != 0) {
            return std::nullopt;
        }
        std::vector<xcb_atom_t> atoms(pairs->data.size() / 4);
        std::memcpy(atoms.data(), pairs->data.data(), pairs->data.size());
        return atoms;
    }

    bool serveMultiple(xcb_window_t requestor, xcb_atom_t property) {
        auto pairs = multiplePairs(requestor, property);
        if (!pairs) {
            return false;
        }
        std::vector<xcb_atom_t>& atoms = *pairs;
        for (std::size_t i = 0; i + 1 < atoms.size(); i += 2) {
            if (atoms[i] == multiple_ || atoms[i + 1] == XCB_NONE || !serveTarget(requestor, atoms[i], atoms[i + 1])) {
                atoms[i + 1] = XCB_NONE;
            }
        }
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atomPair_, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        return true;
    }

    void continueOutgoing(xcb_window_t requestor, xcb_atom_t property) {
        const auto found = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
            return o.requestor == requestor && o.property == property;
        });
        if (found == outgoing_.end()) {
            return;
        }
        const std::size_t piece = std::min(chunkBytes_, found->data->size() - found->offset);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, found->type, 8,
                            static_cast<std::uint32_t>(piece), found->data->data() + found->offset);
        found->offset += piece;
        found->lastActivity = Clock::now();
        if (piece == 0) {
            // The empty piece ends the transfer.
            outgoing_.erase(found);
            releaseRequestor(requestor);
        }
        xcb_flush(c_);
    }

    void expireOutgoing() {
        const auto now = Clock::now();
        std::vector<xcb_window_t> ended;
        std::erase_if(outgoing_, [&](const Outgoing& o) {
            if (now - o.lastActivity < outgoingTransferTimeout) {
                return false;
            }
            ended.push_back(o.requestor);
            return true;
        });
        for (const xcb_window_t requestor : ended) {
            releaseRequestor(requestor);
        }
    }

    void releaseRequestor(xcb_window_t requestor) {
        const bool stillUsed = std::any_of(outgoing_.begin(), outgoing_.end(),
                                           [&](const Outgoing& o) { return o.requestor == requestor; });
        if (!stillUsed) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
        }
    }

    input::XcbConnection connection_;
    xcb_connection_t* c_;
    xcb_window_t window_ = XCB_NONE;
    std::uint8_t xfixesFirstEvent_ = 0;
    xcb_atom_t clipboard_ = XCB_NONE;
    xcb_atom_t targets_ = XCB_NONE;
    xcb_atom_t timestamp_ = XCB_NONE;
    xcb_atom_t multiple_ = XCB_NONE;
    xcb_atom_t incr_ = XCB_NONE;
    xcb_atom_t atomPair_ = XCB_NONE;
    xcb_atom_t transferProperty_ = XCB_NONE;
    xcb_atom_t timeProperty_ = XCB_NONE;
    std::size_t chunkBytes_ = maxChunkBytes;
    std::map<std::string, xcb_atom_t> atoms_;
    std::map<xcb_atom_t, std::string> names_;

    // Selection-thread state.
    std::int64_t changeCount_ = 0;
    std::unique_ptr<Owned> owned_;
    std::optional<xcb_timestamp_t> awaitedOwnership_;
    bool announced_ = false;
    std::optional<xcb_timestamp_t> observedTime_;
    Incoming* incoming_ = nullptr;
    std::vector<Outgoing> outgoing_;
    std::set<xcb_atom_t> offeredTargets_;
    std::int64_t offeredAt_ = -1;
    std::uint64_t generations_ = 0;
    // Requests waiting for a conversion, answered when it ends or its deadline passes.
    std::vector<xcb_selection_request_event_t> deferred_;

    // The converter thread's queue.
    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<Job> jobs_;
    bool converterStopping_ = false;
    std::thread converter_;

    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

X11SelectionPasteboardApi::X11SelectionPasteboardApi(const std::string& displayName)
    : worker_(std::make_unique<Worker>(displayName)) {}

X11SelectionPasteboardApi::~X11SelectionPasteboardApi() = default;

std::int64_t X11SelectionPasteboardApi::changeCount() {
    return worker_->call([w = worker_.get()] { return w->changeCount(); });
}

std::optional<std::vector<std::string>> X11SelectionPasteboardApi::types() {
    return worker_->call([w = worker_.get()] { return w->types(); });
}

std::optional<Bytes> X11SelectionPasteboardApi::dataForType(const std::string& type) {
    OwnedRead read = worker_->call([w = worker_.get(), &type] {
        return w->owned() ? w->ownedData(type) : OwnedRead{w->dataForType(type), std::nullopt, {}};
    });
    if (!read.pending) {
        return std::move(read.data);
    }
    // A conversion of what we offer: waited for here, so the selection thread goes on answering.
    if (read.pending->wait_until(read.deadline) != std::future_status::ready) {
        return std::nullopt;
    }
    const SharedBytes made = read.pending->get();
    return made ? std::optional<Bytes>(*made) : std::nullopt;
}

std::optional<std::string> X11SelectionPasteboardApi::stringForType(const std::string& type) {
    const auto data = dataForType(type);
    if (!data) {
        return std::nullopt;
    }
    return platform::decodeUtf8Replacing(*data);
}

std::int64_t X11SelectionPasteboardApi::clearContents() {
    return worker_->call([w = worker_.get()] { return w->clearContents(); });
}

bool X11SelectionPasteboardApi::writeItem(PasteboardItem item) {
    return worker_->call([w = worker_.get(), item = std::move(item)]() mutable { return w->writeItem(std::move(item)); });
}

} // namespace druvel::appclipboard
