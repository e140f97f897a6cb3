// A value or an error with a short, factual message (and, for readers of files and streams, the
// position of the fault). Readers of outside input return this instead of throwing.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace station {

struct error {
    std::string message;
    std::size_t line = 0;    // 1-based; 0 when not applicable
    std::size_t column = 0;  // 1-based; 0 when not applicable

    // "message" or "line N: message" / "line N, column M: message".
    std::string what() const {
        if (line == 0) return message;
        std::string s = "line " + std::to_string(line);
        if (column != 0) s += ", column " + std::to_string(column);
        return s + ": " + message;
    }
};

template <class T>
class result {
public:
    result(T value) : v_(std::move(value)) {}
    result(error e) : v_(std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        check();
        return std::get<0>(v_);
    }
    const T& value() const& {
        check();
        return std::get<0>(v_);
    }
    // By value, so that `for (auto& x : f().value())` does not read a destroyed temporary.
    T value() && {
        check();
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const error& err() const { return std::get<1>(v_); }

private:
    void check() const {
        if (!ok()) throw std::runtime_error(std::get<1>(v_).what());
    }
    std::variant<T, error> v_;
};

// For operations that return nothing on success.
struct ok_t {};
using status = result<ok_t>;
inline status ok_status() { return ok_t{}; }

}  // namespace station
