// The object store stand-in: its operations and results, compaction, capacity, persistence in a
// file and the lock hooks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nvm3.h"
#include "nvm3_lock.h"
#include "sim/nvm3/nvm3_sim.h"
#include "tests/nvm3/nvm3_test_lock.h"

// Shared by all the tests in the process and not reset between them, so a test has to compare
// begins with a value taken earlier.
std::atomic<int> Nvm3TestLock::depth{0};
std::atomic<long> Nvm3TestLock::begins{0};

// The store calls these hooks by their C names. A begin raises both counters and an end lowers
// only depth, so depth returns to zero when the calls are paired while begins keeps the running
// total.
extern "C" void nvm3_lockBegin(void) {
    Nvm3TestLock::depth++;
    Nvm3TestLock::begins++;
}

extern "C" void nvm3_lockEnd(void) {
    Nvm3TestLock::depth--;
}

namespace {

// A store on a flash held in memory. The flash lives as long as the fixture, while the handle can
// be replaced, so reopening shows what was really persisted.
struct Store {
    SimFlash* flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    // Must be null before the constructor body runs, because reopen() first passes the current
    // handle to the close call.
    nvm3_Handle_t* h = nullptr;
    Store() { reopen(); }
    ~Store() {
        // The handle works on the flash, so it is closed first.
        nvm3_sim_close(h);
        sim_flash_close(flash);
    }
    // Plays a restart: the handle and whatever it kept in memory go, the flash contents stay.
    void reopen() {
        nvm3_sim_close(h);
        Ecode_t status = 0;
        h = nvm3_sim_open(flash, &status);
        EXPECT_EQ(status, ECODE_NVM3_OK);
    }
};

std::string read_data(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    uint32_t type = 0;
    size_t len = 0;
    if(nvm3_getObjectInfo(h, key, &type, &len) != ECODE_NVM3_OK || type != NVM3_OBJECTTYPE_DATA) return "<none>";
    std::string out(len, '\0');
    if(nvm3_readData(h, key, out.data(), len) != ECODE_NVM3_OK) return "<unreadable>";
    return out;
}

TEST(Nvm3Store, DataObjectsAreWrittenReplacedReadAndDeleted) {
    Store s;
    const std::string v1 = "first value", v2(300, 'x');
    ASSERT_EQ(nvm3_writeData(s.h, 0x10001, v1.data(), v1.size()), ECODE_NVM3_OK);
    EXPECT_EQ(read_data(s.h, 0x10001), v1);
    ASSERT_EQ(nvm3_writeData(s.h, 0x10001, v2.data(), v2.size()), ECODE_NVM3_OK);
    EXPECT_EQ(read_data(s.h, 0x10001), v2);

    char part[4] = {};
    // The object is 300 bytes long: 296 + 4 ends exactly at its end, while 297 + 4 would need byte
    // 301 and is refused without a shortened read.
    EXPECT_EQ(nvm3_readPartialData(s.h, 0x10001, part, 296, 4), ECODE_NVM3_OK);
    EXPECT_EQ(std::string(part, 4), "xxxx");
    EXPECT_EQ(nvm3_readPartialData(s.h, 0x10001, part, 297, 4), ECODE_NVM3_ERR_READ_DATA_SIZE);
    EXPECT_EQ(nvm3_readData(s.h, 0x10001, part, 4), ECODE_NVM3_OK) << "a shorter read takes the first bytes";
    std::vector<char> big(301);
    EXPECT_EQ(nvm3_readData(s.h, 0x10001, big.data(), big.size()), ECODE_NVM3_ERR_READ_DATA_SIZE);

    ASSERT_EQ(nvm3_writeData(s.h, 0x10005, "", 0), ECODE_NVM3_OK) << "an empty object exists";
    // Non-zero starting values prove that the call writes both outputs, since the expected length
    // is 0.
    uint32_t type = 9;
    size_t len = 9;
    EXPECT_EQ(nvm3_getObjectInfo(s.h, 0x10005, &type, &len), ECODE_NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
    EXPECT_EQ(len, 0u);

    EXPECT_EQ(nvm3_deleteObject(s.h, 0x10001), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_getObjectInfo(s.h, 0x10001, &type, &len), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(nvm3_deleteObject(s.h, 0x10001), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    // Only the empty object at 0x10005 is left.
    EXPECT_EQ(nvm3_countObjects(s.h), 1u);

    s.reopen();
    EXPECT_EQ(read_data(s.h, 0x10001), "<none>") << "the deletion survives a restart";
    EXPECT_EQ(read_data(s.h, 0x10005), "");
}

TEST(Nvm3Store, CountersAndDataAreTwoKindsOfObject) {
    Store s;
    uint32_t value = 0;
    EXPECT_EQ(nvm3_readCounter(s.h, 0x10002, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    ASSERT_EQ(nvm3_writeCounter(s.h, 0x10002, 41), ECODE_NVM3_OK);
    uint32_t next = 0;
    ASSERT_EQ(nvm3_incrementCounter(s.h, 0x10002, &next), ECODE_NVM3_OK);
    EXPECT_EQ(next, 42u);
    ASSERT_EQ(nvm3_readCounter(s.h, 0x10002, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 42u);
    uint32_t type = 0;
    size_t len = 0;
    ASSERT_EQ(nvm3_getObjectInfo(s.h, 0x10002, &type, &len), ECODE_NVM3_OK);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
    EXPECT_EQ(len, 4u);
    char bytes[4];
    // The requested size matches the counter's four bytes, so it is the object's type that causes
    // the refusal.
    EXPECT_EQ(nvm3_readData(s.h, 0x10002, bytes, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);

    ASSERT_EQ(nvm3_writeData(s.h, 0x10003, "abcd", 4), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(s.h, 0x10003, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
    // The key holds four bytes of data, as many as a counter has; the store still goes by the
    // recorded type and not by the length.
    EXPECT_EQ(nvm3_incrementCounter(s.h, 0x10003, nullptr), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
    s.reopen();
    ASSERT_EQ(nvm3_readCounter(s.h, 0x10002, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 42u);
}

TEST(Nvm3Store, RefusesWhatItCannotHold) {
    Store s;
    // One byte above the limit; the same buffer then serves for the largest object that is
    // accepted.
    std::vector<char> big(NVM3_MAX_OBJECT_SIZE + 1, 'b');
    EXPECT_EQ(nvm3_writeData(s.h, 0x10001, big.data(), big.size()), ECODE_NVM3_ERR_WRITE_DATA_SIZE);
    EXPECT_EQ(nvm3_writeData(s.h, 0x10001, big.data(), NVM3_MAX_OBJECT_SIZE), ECODE_NVM3_OK) << "the largest object";
    EXPECT_EQ(nvm3_writeData(s.h, NVM3_KEY_MAX + 1, "a", 1), ECODE_NVM3_ERR_KEY_INVALID);
    EXPECT_EQ(nvm3_writeCounter(s.h, 0x1000000, 1), ECODE_NVM3_ERR_KEY_INVALID);
    // A null pointer is refused here because the length is not zero.
    EXPECT_EQ(nvm3_writeData(s.h, 0x10001, nullptr, 3), ECODE_NVM3_ERR_PARAMETER);
    EXPECT_EQ(nvm3_readCounter(s.h, 0x10001, nullptr), ECODE_NVM3_ERR_PARAMETER);
}

// Rewriting the same objects many times over compacts every page again and again; what is
// current stays, and the store's figures stay within its region.
TEST(Nvm3Store, CompactionKeepsWhatIsCurrent) {
    Store s;
    std::string keep(1000, 'k');
    // These two objects are written once and never again, so they survive only if compaction
    // carries them over to another page.
    ASSERT_EQ(nvm3_writeData(s.h, 0x20000, keep.data(), keep.size()), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeCounter(s.h, 0x20001, 7), ECODE_NVM3_OK);
    for(int round = 0; round < 400; round++) {
        // Lengths run from 700 to 749 bytes and the letter changes with the round, so successive
        // values of one key differ. With five keys, each is written 80 times and all but its last
        // value become garbage. Some 290,000 bytes pass through a region of 40,960.
        std::string value(700 + round % 50, char('a' + round % 26));
        ASSERT_EQ(nvm3_writeData(s.h, 0x30000 + uint32_t(round % 5), value.data(), value.size()), ECODE_NVM3_OK)
            << round;
    }
    Nvm3SimStats stats = nvm3_sim_stats(s.h);
    EXPECT_GT(stats.compactions, 20u);
    EXPECT_GE(stats.pages_free, 1u) << "a page stays erased for compaction";
    EXPECT_EQ(read_data(s.h, 0x20000), keep);
    s.reopen();
    EXPECT_EQ(read_data(s.h, 0x20000), keep);
    uint32_t value = 0;
    ASSERT_EQ(nvm3_readCounter(s.h, 0x20001, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 7u);
    // Round 399 was the last to write key 0x30004 (399 % 5 = 4): 749 bytes of 'j', as 399 % 50 is
    // 49 and 399 % 26 is 9.
    EXPECT_EQ(read_data(s.h, 0x30004), std::string(700 + 399 % 50, char('a' + 399 % 26)));
}

// The store fills up, refuses the write that does not fit without changing anything, and takes
// writes again once objects are deleted.
TEST(Nvm3Store, FullStoreRefusesAndRecovers) {
    Store s;
    std::string value(4000, 'f');
    uint32_t written = 0;
    Ecode_t status = ECODE_NVM3_OK;
    // Twenty objects would need 80,000 bytes, more than the region has, so the loop should end
    // through the break. written then counts the successes and is also the index of the refused
    // object.
    for(; written < 20; written++) {
        status = nvm3_writeData(s.h, 0x40000 + written, value.data(), value.size());
        if(status != ECODE_NVM3_OK) break;
    }
    EXPECT_EQ(status, ECODE_NVM3_ERR_STORAGE_FULL);
    EXPECT_EQ(written, 9u) << "nine pages of one 4,000-byte object each, one page kept erased";
    // The refused write must not have damaged any object accepted before it.
    for(uint32_t i = 0; i < written; i++) EXPECT_EQ(read_data(s.h, 0x40000 + i), value) << i;
    ASSERT_EQ(nvm3_deleteObject(s.h, 0x40000), ECODE_NVM3_OK);
    // Needs the room of the deleted object, so the store has to reclaim that page first.
    EXPECT_EQ(nvm3_writeData(s.h, 0x40100, value.data(), value.size()), ECODE_NVM3_OK);
    s.reopen();
    EXPECT_EQ(read_data(s.h, 0x40100), value);
    // One object deleted and one added: still nine.
    EXPECT_EQ(nvm3_countObjects(s.h), size_t(written));
}

TEST(Nvm3Store, EnumeratesKeysInARange) {
    Store s;
    for(nvm3_ObjectKey_t key : {0x87505u, 0x87501u, 0x10001u, 0x87700u}) ASSERT_EQ(nvm3_writeCounter(s.h, key, 1), ECODE_NVM3_OK);
    nvm3_ObjectKey_t keys[1] = {};
    // The result counts every match in the range, even beyond the array's capacity: two match, one
    // is stored. It is 0x87501 although 0x87505 was written first, and 0x87700 lies outside the
    // range.
    EXPECT_EQ(nvm3_enumObjects(s.h, keys, 1, 0x87500, 0x875FF), 2u);
    EXPECT_EQ(keys[0], 0x87501u);
    ASSERT_EQ(nvm3_eraseAll(s.h), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_countObjects(s.h), 0u);
}

// Three calls must give exactly three begins, and a depth of zero afterwards shows that each was
// ended.
TEST(Nvm3Store, EveryOperationTakesTheLock) {
    Store s;
    long before = Nvm3TestLock::begins;
    uint32_t value;
    nvm3_writeCounter(s.h, 0x10002, 1);
    nvm3_readCounter(s.h, 0x10002, &value);
    nvm3_deleteObject(s.h, 0x10002);
    EXPECT_EQ(Nvm3TestLock::begins - before, 3);
    EXPECT_EQ(Nvm3TestLock::depth, 0);
}

TEST(Nvm3Store, LivesInAFileOfTheRegionsSize) {
    char dir[] = "/tmp/zorbel-nvm3-XXXXXX";
    // mkdtemp replaces the X's in place, so the array must be writable and the path is built only
    // afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/nvm3.bin";
    std::string error;
    SimFlash* flash = sim_flash_open_file(path.c_str(), kNvm3SimRegionSize, kNvm3SimPageSize, &error);
    ASSERT_NE(flash, nullptr) << error;
    nvm3_Handle_t* h = nvm3_sim_open(flash, nullptr);
    ASSERT_EQ(nvm3_writeData(h, 0x10001, "bond", 4), ECODE_NVM3_OK);
    nvm3_sim_close(h);
    sim_flash_close(flash);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(kNvm3SimRegionSize));
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    flash = sim_flash_open_file(path.c_str(), kNvm3SimRegionSize, kNvm3SimPageSize, &error);
    ASSERT_NE(flash, nullptr) << error;
    h = nvm3_sim_open(flash, nullptr);
    EXPECT_EQ(read_data(h, 0x10001), "bond");
    nvm3_sim_close(h);
    sim_flash_close(flash);
    // The file exists with 40,960 bytes; asking for 4,096 must fail, and the error must name the
    // size found.
    EXPECT_EQ(sim_flash_open_file(path.c_str(), 4096, 4096, &error), nullptr) << "a file of another size is refused";
    EXPECT_NE(error.find("40960 bytes"), std::string::npos) << error;
    // rmdir removes only an empty directory, so the file goes first.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
