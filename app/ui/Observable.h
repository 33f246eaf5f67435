#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace druvel::ui {

// Keeps the token of one observer; dropping it (or calling cancel) removes the observer.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) {
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

// A value the views read and redraw from. A write first compares the new value with the stored
// one: an equal value is stored without telling anyone, a different one notifies every observer
// (in subscription order, after the value is stored). Confined to the thread that owns it.
template <typename T>
class Observable {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }

    // Stores the value; true when it differed and the observers were told.
    bool set(T value) {
        const bool changed = !(value == value_);
        value_ = std::move(value);
        if (changed) {
            // A copy, so an observer may subscribe or cancel while it is being told.
            std::vector<std::shared_ptr<const std::function<void()>>> current;
            for (const auto& [id, observer] : observers_->entries) {
                current.push_back(observer);
            }
            for (const auto& observer : current) {
                (*observer)();
            }
        }
        return changed;
    }

    [[nodiscard]] ObservationToken subscribe(std::function<void()> observer) {
        const std::uint64_t id = observers_->nextID++;
        observers_->entries.emplace(id, std::make_shared<const std::function<void()>>(std::move(observer)));
        return ObservationToken([weak = std::weak_ptr<Observers>(observers_), id] {
            if (auto observers = weak.lock()) {
                observers->entries.erase(id);
            }
        });
    }

private:
    struct Observers {
        std::uint64_t nextID = 1;
        std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> entries;
    };

    T value_;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

} // namespace druvel::ui
