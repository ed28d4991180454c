// Matter TLV tags: anonymous, context-specific (a number from 0 to 255 within the enclosing
// structure), and profile tags (a 32-bit profile id, vendor in the upper half, with a 32-bit tag
// number). The common profile is profile 0.
#pragma once

#include <stdint.h>

namespace chip {
namespace TLV {

class Tag {
public:
    constexpr Tag() : mVal(kAnonymousValue) {}
    constexpr bool operator==(const Tag& other) const { return mVal == other.mVal; }
    constexpr bool operator!=(const Tag& other) const { return mVal != other.mVal; }

private:
    explicit constexpr Tag(uint64_t value) : mVal(value) {}

    friend constexpr Tag ProfileTag(uint32_t profileId, uint32_t tagNum);
    friend constexpr Tag ProfileTag(uint16_t vendorId, uint16_t profileNum, uint32_t tagNum);
    friend constexpr Tag ContextTag(uint8_t tagNum);
    friend constexpr Tag AnonymousTag();
    friend constexpr uint32_t ProfileIdFromTag(Tag tag);
    friend constexpr uint32_t TagNumFromTag(Tag tag);
    friend constexpr bool IsProfileTag(Tag tag);
    friend constexpr bool IsContextTag(Tag tag);
    friend constexpr bool IsSpecialTag(Tag tag);

    static constexpr uint64_t kProfileIdShift = 32;
    static constexpr uint64_t kSpecialTagProfileId = 0xFFFFFFFFull;
    static constexpr uint64_t kContextTagMarker = 0xFFFFFFFF00000000ull;
    static constexpr uint64_t kAnonymousValue = 0xFFFFFFFFFFFFFFFFull;

    uint64_t mVal;
};

constexpr uint32_t kCommonProfileId = 0;

constexpr Tag ProfileTag(uint32_t profileId, uint32_t tagNum) {
    return Tag((static_cast<uint64_t>(profileId) << Tag::kProfileIdShift) | tagNum);
}
constexpr Tag ProfileTag(uint16_t vendorId, uint16_t profileNum, uint32_t tagNum) {
    return ProfileTag((static_cast<uint32_t>(vendorId) << 16) | profileNum, tagNum);
}
constexpr Tag CommonTag(uint32_t tagNum) {
    return ProfileTag(kCommonProfileId, tagNum);
}
constexpr Tag ContextTag(uint8_t tagNum) {
    return Tag(Tag::kContextTagMarker | tagNum);
}
constexpr Tag AnonymousTag() {
    return Tag(Tag::kAnonymousValue);
}
constexpr uint32_t ProfileIdFromTag(Tag tag) {
    return static_cast<uint32_t>(tag.mVal >> Tag::kProfileIdShift);
}
constexpr uint32_t TagNumFromTag(Tag tag) {
    return static_cast<uint32_t>(tag.mVal);
}
constexpr bool IsSpecialTag(Tag tag) {
    return (tag.mVal >> Tag::kProfileIdShift) == Tag::kSpecialTagProfileId;
}
constexpr bool IsProfileTag(Tag tag) {
    return !IsSpecialTag(tag);
}
constexpr bool IsContextTag(Tag tag) {
    return IsSpecialTag(tag) && tag.mVal != Tag::kAnonymousValue && TagNumFromTag(tag) <= 0xFF;
}

// Implicit-profile tags are read and written relative to this profile id; none by default.
constexpr uint32_t kProfileIdNotSpecified = 0xFFFFFFFF;

}  // namespace TLV
}  // namespace chip
