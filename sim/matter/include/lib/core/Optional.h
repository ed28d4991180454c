// A value that may be absent (an optional field of a command, an optional argument).
#pragma once

#include <new>
#include <utility>

namespace chip {

struct NullOptionalType {
    // Taking an int leaves the type without a default constructor, so empty braces can't turn into
    // it.
    explicit constexpr NullOptionalType(int) {}
};
inline constexpr NullOptionalType NullOptional{0};

template <class T>
class Optional {
public:
    constexpr Optional() : mHasValue(false) {}
    constexpr Optional(NullOptionalType) : mHasValue(false) {}
    explicit Optional(const T& value) : mHasValue(true) { new(&mValue) T(value); }
    Optional(const Optional& other) : mHasValue(other.mHasValue) {
        if(mHasValue) {
            new(&mValue) T(other.mValue);
        }
    }
    Optional& operator=(const Optional& other) {
        // Without this test, self-assignment would destroy the value before copying it.
        if(this != &other) {
            ClearValue();
            if(other.mHasValue) {
                new(&mValue) T(other.mValue);
                mHasValue = true;
            }
        }
        return *this;
    }
    ~Optional() { ClearValue(); }

    template <class... Args>
    T& Emplace(Args&&... args) {
        // The old value is destroyed before the new one is built, so the arguments must not refer
        // to it.
        ClearValue();
        new(&mValue) T(std::forward<Args>(args)...);
        mHasValue = true;
        return mValue;
    }
    void SetValue(const T& value) { Emplace(value); }
    // Clearing the flag makes a repeated call harmless, so the destructor can always call this.
    void ClearValue() {
        if(mHasValue) {
            mValue.~T();
            mHasValue = false;
        }
    }
    bool HasValue() const { return mHasValue; }
    // Nothing checks the flag here: call only when HasValue() is true.
    const T& Value() const { return mValue; }
    T& Value() { return mValue; }
    // Returns a reference, so a temporary fallback must not be used after the full expression.
    const T& ValueOr(const T& fallback) const { return mHasValue ? mValue : fallback; }

    bool operator==(const Optional& other) const {
        return mHasValue == other.mHasValue && (!mHasValue || mValue == other.mValue);
    }
    bool operator!=(const Optional& other) const { return !(*this == other); }

    static Optional Missing() { return Optional(); }

private:
    bool mHasValue;
    // The union stops T from being constructed or destroyed automatically; mHasValue tells whether
    // mValue is alive.
    union {
        T mValue;
    };
};

template <class T>
Optional<T> MakeOptional(const T& value) {
    return Optional<T>(value);
}

}  // namespace chip
