// A value that may be null (a nullable attribute or field).
#pragma once

#include "lib/core/Optional.h"

namespace chip {
namespace app {
namespace DataModel {

struct NullNullable {
    // With only this explicit constructor besides the copies, empty braces cannot become a
    // NullNullable.
    explicit constexpr NullNullable(int) {}
};
inline constexpr NullNullable Null{0};

// Null is the empty state of the Optional base. Protected inheritance keeps outside code from
// using a Nullable as an Optional, where empty means absent.
template <typename T>
struct Nullable : protected Optional<T> {
    Nullable() : Optional<T>() {}
    // Implicit, so Null can be assigned or returned directly, while a plain value needs the
    // explicit constructor or MakeNullable.
    Nullable(NullNullable) : Optional<T>() {}
    explicit Nullable(const T& value) : Optional<T>(value) {}

    void SetNull() { Optional<T>::ClearValue(); }
    bool IsNull() const { return !Optional<T>::HasValue(); }
    void SetNonNull(const T& value) { Optional<T>::SetValue(value); }
    T& SetNonNull() { return Optional<T>::Emplace(); }
    const T& Value() const { return Optional<T>::Value(); }
    T& Value() { return Optional<T>::Value(); }
    // The result may refer to fallback itself, so do not keep it when passing a temporary.
    const T& ValueOr(const T& fallback) const { return Optional<T>::ValueOr(fallback); }
    bool operator==(const Nullable& other) const { return Optional<T>::operator==(other); }
    bool operator!=(const Nullable& other) const { return !(*this == other); }
};

template <typename T>
Nullable<T> MakeNullable(const T& value) {
    return Nullable<T>(value);
}

}  // namespace DataModel
}  // namespace app
}  // namespace chip
