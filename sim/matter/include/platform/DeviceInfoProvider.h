// Labels, locales and calendars of the device (user labels kept in persistent storage).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// Serves label, locale and calendar lists through iterators, and lets user labels be changed only
// as whole lists. A subclass supplies the iterators and the protected primitives that work on a
// single label or on the count.
class DeviceInfoProvider {
public:
    static constexpr size_t kMaxLabelNameLength = 16;
    static constexpr size_t kMaxLabelValueLength = 16;
    static constexpr size_t kMaxActiveLocaleLength = 35;

    // Both spans only point at text held elsewhere, which must outlive their use.
    struct FixedLabelType {
        CharSpan label;
        CharSpan value;
    };
    using UserLabelType = FixedLabelType;

    enum class CalendarType : uint8_t {
        kBuddhist = 0,
        kChinese = 1,
        kCoptic = 2,
        kEthiopian = 3,
        kGregorian = 4,
        kHebrew = 5,
        kIndian = 6,
        kIslamic = 7,
        kJapanese = 8,
        kKorean = 9,
        kPersian = 10,
        kTaiwanese = 11,
    };

    // Walks a list; Next() is false at the end. Released with Release().
    template <typename T>
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual size_t Count() = 0;
        // The item is meaningful only when this returns true.
        virtual bool Next(T& item) = 0;
        // Ends the caller's use of the iterator; how its memory is reclaimed is left to the
        // implementation, so callers do not delete it themselves.
        virtual void Release() = 0;
    };
    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarType>;

    virtual ~DeviceInfoProvider() = default;

    // Stores the bare pointer without taking ownership, so the delegate must stay alive while the
    // provider uses it.
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // The user labels of an endpoint, replaced as a whole: each label, then the count.
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, const UserLabelType* labels, size_t count);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);

    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

protected:
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;
    // With the count written after the labels, a list growing from 2 to 4 gets its new count once
    // entries 2 and 3 are in place.
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;

    // Null until SetStorageDelegate is called, which therefore comes before any use of it.
    PersistentStorageDelegate* mStorage = nullptr;
};

// A pointer, unlike the reference from ConfigurationMgr(), so null is a possible result.
DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
