// The registry: providers in registration order, `last` only on the last property of the last
// provider. The report's frames: truncation to 128 characters, and the host's reading of them.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "applications/services/device_info/device_info.h"
#include "applications/services/sl_info/sl_info.h"
#include "host/link/sl_info.h"
#include "tests/support/fw_test.h"

namespace {

struct Seen {
    std::string key, value;
    bool last;
};

void record(const char* key, const char* value, bool last, void* context) {
    // `provide` builds each key in a local string that is gone after the callback returns, so the
    // text has to be copied here.
    static_cast<std::vector<Seen>*>(context)->push_back({key, value, last});
}

// A provider of `count` properties "<name><sep><i>", marking its own last one.
struct Provider {
    const char* name;
    int count;
};

// Flags its own final property without knowing whether another provider follows: a count of 2
// sends false, then true. A count of zero sends nothing.
void provide(PropertyValueCallback out, char sep, void* segment_context, void* print_context) {
    const Provider* p = static_cast<const Provider*>(segment_context);
    for(int i = 0; i < p->count; i++) {
        std::string key = std::string(p->name) + sep + std::to_string(i);
        out(key.c_str(), "v", i + 1 == p->count, print_context);
    }
}

TEST(DeviceInfo, OneProvidersLastPropertyIsTheLast) {
    std::vector<Seen> seen;
    FwTestResult result = fw_test_run([&] {
        // The registry is handed just a pointer, and `provide` reads through it during the query,
        // so the provider has to stay alive until then.
        static const Provider one = {"sl", 3};
        DeviceInfo* info = device_info_alloc();
        device_info_register_segment(info, provide, (void*)&one);
        device_info_query(info, record, '_', &seen);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].key, "sl_0");
    EXPECT_FALSE(seen[0].last);
    EXPECT_FALSE(seen[1].last);
    EXPECT_TRUE(seen[2].last);
}

TEST(DeviceInfo, ProvidersAnswerInRegistrationOrder) {
    std::vector<Seen> seen;
    FwTestResult result = fw_test_run([&] {
        static const Provider first = {"a", 2}, second = {"b", 1};
        DeviceInfo* info = device_info_alloc();
        device_info_register_segment(info, provide, (void*)&first);
        device_info_register_segment(info, provide, (void*)&second);
        device_info_query(info, record, '.', &seen);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].key, "a.0");
    // Provider "a" reports a.1 as its last, since i + 1 == 2, so a false here shows that the
    // registry held the flag back because "b" follows.
    EXPECT_FALSE(seen[1].last) << "the first provider's last property is not the listing's last";
    EXPECT_EQ(seen[2].key, "b.0");
    EXPECT_TRUE(seen[2].last);
}

// A value longer than 128 characters goes out cut to 128, its NUL in the field's last byte; the
// host reads back what the device put in.
TEST(SlInfo, FramesCarryOnePropertyCutTo128Characters) {
    // The frames are filled inside the firmware run and decoded after it by the host's code, so
    // the same bytes pass through both sides.
    SlInfoIntercomFrame frames[2];
    std::string long_value(200, 'v');
    FwTestResult result = fw_test_run([&] {
        sl_info_frame_fill(&frames[0], "sl_firmware_version", long_value.c_str(), false);
        sl_info_frame_fill(&frames[1], "sl_mbr_variant", "01", true);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Index 128 is the field's 129th byte: the 200 characters shrink to 128 plus the NUL.
    EXPECT_EQ(frames[0].value[128], '\0');
    EXPECT_EQ(std::string(frames[0].value), long_value.substr(0, 128));

    hostlink::SlInfoReport report;
    EXPECT_TRUE(report.add(reinterpret_cast<const uint8_t*>(&frames[0]), sizeof(frames[0])));
    // The first frame was filled with `last` false, so the report has to stay open until the
    // second one arrives.
    EXPECT_FALSE(report.complete());
    EXPECT_TRUE(report.add(reinterpret_cast<const uint8_t*>(&frames[1]), sizeof(frames[1])));
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(report.text(), "sl_firmware_version: " + long_value.substr(0, 128) + "\nsl_mbr_variant: 01\n");
}

TEST(SlInfo, TheHostRefusesFramesOutsideTheProtocol) {
    uint8_t frame[hostlink::kSlInfoFrameSize];
    // No byte is zero at first, so no string in the frame ends. The lines below then set single
    // bytes: the key starts at 0, the value at 129, and the last marker sits at 258. Zeros at 3
    // and 129 + 5 leave "kkk" and "kkkkk".
    memset(frame, 'k', sizeof(frame));
    hostlink::SlInfoProperty property;
    EXPECT_FALSE(hostlink::sl_info_decode(frame, sizeof(frame), &property)) << "a key without its NUL";
    frame[3] = 0;
    frame[129 + 5] = 0;
    frame[258] = 2;
    EXPECT_FALSE(hostlink::sl_info_decode(frame, sizeof(frame), &property)) << "a last marker of 2";
    // Changing nothing but the marker makes the frame decode, which shows that the 2 was the sole
    // reason for the refusal before.
    frame[258] = 1;
    ASSERT_TRUE(hostlink::sl_info_decode(frame, sizeof(frame), &property));
    EXPECT_EQ(property.key, "kkk");
    EXPECT_EQ(property.value, "kkkkk");
    EXPECT_TRUE(property.last);
    // The contents are valid by now, so the size alone has to cause this refusal.
    EXPECT_FALSE(hostlink::sl_info_decode(frame, sizeof(frame) - 1, &property)) << "a short frame";
}

}  // namespace
