#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// A value behind its own lock. The lock is held only while the value is copied
// in or out, so callers can never hold it across a network wait, a child
// process, a sleep or another field's lock.
template <class T>
class Locked {
 public:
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

// The backend's one piece of shared state, created once per process.
struct AppState {
  Locked<std::string> base;                          // service base URL, no trailing "/"
  Locked<std::string> token;                         // bearer token; empty when signed out
  Locked<std::optional<std::string>> active_profile;  // profile whose tunnel we brought up
};

}  // namespace qv
