// The one way the system erases secrets (seeds, passphrases, derived keys and
// the texts that hold them) before their memory is given back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace tovrin::secret {

// Overwrites memory in a way the compiler cannot elide.
void wipe(std::span<std::uint8_t> bytes);
// Overwrites the text's characters; its length is kept.
void wipe(std::string& text);

// A secret value (a byte array or vector, or a text) that is wiped however
// the scope holding it ends, and when it is moved from.
template <class T>
class Secret {
  static constexpr bool kNothrowCopy = std::is_nothrow_copy_constructible_v<T>;

 public:
  Secret() = default;
  // Copied and the argument wiped, for the same reason as below.
  explicit Secret(T value) : value_(value) { wipe(value); }
  // Copied, then the source wiped: a moved-from short string would keep its
  // characters where wipe() no longer reaches them.
  Secret(Secret&& other) noexcept(kNothrowCopy) : value_(other.value_) { wipe(other.value_); }
  Secret& operator=(Secret&& other) noexcept(kNothrowCopy) {
    if (this != &other) {
      wipe(value_);
      value_ = other.value_;
      wipe(other.value_);
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(value_); }

  T& get() { return value_; }
  const T& get() const { return value_; }

 private:
  T value_{};
};

}  // namespace tovrin::secret
