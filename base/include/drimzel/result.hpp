// The result of work that can fail for an outside reason (a file, a package,
// a driver, bad data): either the value or the reason it could not be had.
// Programming errors are not results: they assert.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace drimzel {

// Why something failed, in words a user or a log reader can act on.
struct Error {
    std::string message;
};

// Builds the error side of any Result: `return fail("cannot open " + name);`
inline Error fail(std::string message) { return Error{std::move(message)}; }

// E is the reason's type: Error, or a record of a subsystem's own where a
// caller needs more than words (a result code along with its message).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

private:
    std::variant<T, E> state_;
};

// Work that yields nothing but can fail.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const E& error() const {
        assert(failed_);
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void>;

} // namespace drimzel
