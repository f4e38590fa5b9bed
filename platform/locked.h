#pragma once
#include <mutex>
#include <utility>

namespace qv {

// A value behind its own lock. The lock is held only while the value is copied
// in or out, so callers can never hold it across a network wait, a child
// process, a sleep or another value's lock.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace qv
