// A set of flags of an enumeration, stored in the enumeration's underlying integer.
#pragma once

#include <type_traits>

namespace chip {

// Keeps a set of flags as one integer, which the constructors and Set build by OR-ing and masking
// bits and the queries read back without changing it.
template <typename FlagsEnum, typename StorageType = std::underlying_type_t<FlagsEnum>>
class BitFlags {
public:
    using IntegerType = StorageType;

    constexpr BitFlags() : mValue(0) {}
    constexpr BitFlags(FlagsEnum flag) : mValue(static_cast<IntegerType>(flag)) {}
    constexpr explicit BitFlags(IntegerType value) : mValue(value) {}
    // Peels off one flag per step and delegates the rest, down to the single-flag constructor: for
    // 0x01 and 0x04 the value starts as 0x04 and becomes 0x05.
    template <typename... Rest>
    constexpr BitFlags(FlagsEnum flag, Rest... rest) : BitFlags(rest...) {
        mValue = static_cast<IntegerType>(mValue | static_cast<IntegerType>(flag));
    }

    // True as soon as one bit overlaps, so an enumerator of several bits matches even when only
    // part of it is set.
    constexpr bool Has(FlagsEnum flag) const { return (mValue & static_cast<IntegerType>(flag)) != 0; }
    constexpr bool HasAny() const { return mValue != 0; }
    BitFlags& Set(FlagsEnum flag, bool on = true) {
        mValue = on ? static_cast<IntegerType>(mValue | static_cast<IntegerType>(flag))
                    : static_cast<IntegerType>(mValue & ~static_cast<IntegerType>(flag));
        return *this;
    }
    BitFlags& Clear(FlagsEnum flag) { return Set(flag, false); }
    void ClearAll() { mValue = 0; }
    constexpr IntegerType Raw() const { return mValue; }
    void SetRaw(IntegerType value) { mValue = value; }
    constexpr bool operator==(const BitFlags& other) const { return mValue == other.mValue; }
    constexpr bool operator!=(const BitFlags& other) const { return mValue != other.mValue; }

private:
    IntegerType mValue;
};

}  // namespace chip
