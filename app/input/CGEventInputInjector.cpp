#include "app/input/CGEventInputInjector.h"

#include "app/input/DispatchInjectionScheduler.h"

#include <cstdio>
#include <utility>
#include <variant>

namespace druvel::input {

CGEventInputInjector::CGEventInputInjector(InputInjectionEngine::Dependencies deps,
                                           std::shared_ptr<platform::SerialQueue> queue,
                                           std::shared_ptr<KeyboardLayoutNotifying> layoutNotifier)
    : state_(std::make_shared<State>()), layoutNotifier_(std::move(layoutNotifier)) {
    state_->queue = std::move(queue);
    state_->consoleLog = deps.consoleLog;
    if (!state_->consoleLog) {
        state_->consoleLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
    if (!deps.scheduler) {
        deps.scheduler = std::make_shared<DispatchInjectionScheduler>(state_->queue);
    }
    state_->engine = std::make_shared<InputInjectionEngine>(std::move(deps));

    state_->queue->post([state = state_] {
        DRUVEL_ASSERT_ON_QUEUE(*state->queue);
        state->engine->prewarmKeyTemplates();
    });

    if (layoutNotifier_) {
        std::weak_ptr<State> weak = state_;
        const auto token = layoutNotifier_->addObserver([weak] {
            if (const auto state = weak.lock()) {
                state->queue->post([state] {
                    DRUVEL_ASSERT_ON_QUEUE(*state->queue);
                    state->engine->clearKeyTemplates();
                });
            }
        });
        std::lock_guard lock(observerLock_);
        inputSourceObserver_ = token;
    }
}

CGEventInputInjector::~CGEventInputInjector() {
    std::optional<KeyboardLayoutNotifying::Token> token;
    {
        std::lock_guard lock(observerLock_);
        token = std::exchange(inputSourceObserver_, std::nullopt);
    }
    if (token && layoutNotifier_) {
        layoutNotifier_->removeObserver(*token);
    }
}

void CGEventInputInjector::inject(const protocol::InputEvent& event) {
    std::uint64_t epoch = 0;
    bool admitted = true;
    std::string dropNotice;
    {
        std::lock_guard lock(state_->publishedLock);
        Published& published = state_->published;
        if (const auto* text = std::get_if<protocol::TextInput>(&event)) {
            if (published.queuedTexts >= queuedTextLimit ||
                text->text.size() > queuedTextByteLimit - published.queuedTextBytes) {
                admitted = false;
                if (!published.droppingText) {
                    published.droppingText = true;
                    dropNotice = "Druvel input: " + std::to_string(published.queuedTexts) + " texts (" +
                                 std::to_string(published.queuedTextBytes) +
                                 " bytes) wait to be typed; further text is dropped until they are";
                }
            } else {
                ++published.queuedTexts;
                published.queuedTextBytes += text->text.size();
            }
        }
        if (const auto* motion = std::get_if<protocol::PointerMotion>(&event)) {
            if (published.hasApplied && !motion->sequence.isNewer(published.lastApplied)) {
                return;
            }
            if (published.newestQueuedMotion && !motion->sequence.isNewer(*published.newestQueuedMotion)) {
                return;
            }
            published.newestQueuedMotion = motion->sequence;
        }
        if (admitted) {
            ++published.enqueued;
            epoch = published.epoch;
        }
    }
    if (!dropNotice.empty()) {
        state_->consoleLog(dropNotice);
    }
    if (!admitted) {
        return;
    }
    state_->queue->post([state = state_, event, epoch] { applyOnQueue(state, event, epoch); });
}

void CGEventInputInjector::applyOnQueue(const std::shared_ptr<State>& state, const protocol::InputEvent& event,
                                        std::uint64_t epoch) {
    DRUVEL_ASSERT_ON_QUEUE(*state->queue);
    if (const auto* motion = std::get_if<protocol::PointerMotion>(&event)) {
        std::lock_guard lock(state->publishedLock);
        const Published& published = state->published;
        if (published.epoch == epoch && published.newestQueuedMotion &&
            published.newestQueuedMotion->isNewer(motion->sequence)) {
            return; // a newer motion is queued behind this one
        }
    }
    if (const auto* text = std::get_if<protocol::TextInput>(&event)) {
        // Out of the wait as it starts being typed.
        std::lock_guard lock(state->publishedLock);
        Published& published = state->published;
        --published.queuedTexts;
        published.queuedTextBytes -= text->text.size();
        if (published.queuedTexts == 0) {
            published.droppingText = false;
        }
    }
    if (!state->engine->apply(event)) {
        return;
    }
    const auto applied = state->engine->lastApplied();
    if (!applied) {
        return;
    }
    std::lock_guard lock(state->publishedLock);
    if (state->published.epoch == epoch) {
        state->published.lastApplied = *applied;
        state->published.hasApplied = true;
    }
}

void CGEventInputInjector::releaseAll() {
    state_->queue->post([state = state_] {
        DRUVEL_ASSERT_ON_QUEUE(*state->queue);
        state->engine->releaseAll();
    });
}

void CGEventInputInjector::reset() {
    {
        std::lock_guard lock(state_->publishedLock);
        Published& published = state_->published;
        published.lastApplied = protocol::InputSequence{};
        published.hasApplied = false;
        ++published.epoch;
        published.newestQueuedMotion.reset();
    }
    state_->queue->post([state = state_] {
        DRUVEL_ASSERT_ON_QUEUE(*state->queue);
        state->engine->releaseAll();
        state->engine->clearLastApplied();
    });
}

protocol::InputSequence CGEventInputInjector::lastApplied() const {
    std::lock_guard lock(state_->publishedLock);
    return state_->published.lastApplied;
}

void CGEventInputInjector::setDisplays(const std::vector<protocol::DisplayInfo>& displays) {
    state_->queue->post([state = state_, displays] {
        DRUVEL_ASSERT_ON_QUEUE(*state->queue);
        state->engine->setDisplays(displays);
    });
}

} // namespace druvel::input
