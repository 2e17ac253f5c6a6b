// The capture store: its slots stay a prefix through puts, takes and clears.
#include "checking/capture_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<uint32_t>;

// The store's lock is held through each test, and the store is cleared before and after it, so
// every test starts empty and leaves nothing behind.
class CaptureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureStore::Lock();
        CaptureStore::Clear();
    }
    void TearDown() override {
        CaptureStore::Clear();
        CaptureStore::Unlock();
    }
    static void Put(uint32_t key, const std::string& bytes) {
        CaptureStore::Put(key, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    static std::string Take(uint32_t key) {
        std::string out = "untouched";
        return CaptureStore::Take(key, out) ? out : "<none>";
    }
};

TEST_F(CaptureStoreTest, TakeMovesTheLastEntryIntoTheHole) {
    EXPECT_EQ(Take(1), "<none>") << "empty store";
    for (uint32_t key : {1u, 2u, 3u, 4u}) {
        Put(key, "capture " + std::to_string(key));
    }
    EXPECT_EQ(Take(4), "capture 4");  // the last used slot: the others stay in place
    EXPECT_EQ(CaptureStore::Keys(), (Keys{1, 2, 3}));
    EXPECT_EQ(Take(1), "capture 1");  // from the front: the last entry fills the hole
    // Key 3 sat in the last slot, so it moved into slot 0, ahead of key 2.
    EXPECT_EQ(CaptureStore::Keys(), (Keys{3, 2}));
    EXPECT_EQ(Take(9), "<none>");
    EXPECT_EQ(Take(2), "capture 2");
    EXPECT_EQ(Take(3), "capture 3");
    EXPECT_TRUE(CaptureStore::Keys().empty());
}

// Entries with the same key are kept side by side; here key 7's first put has the lower slot, so
// it comes back first.
TEST_F(CaptureStoreTest, SameKeyIsTakenLowestSlotFirst) {
    Put(7, "first");
    Put(8, "other");
    Put(7, "second");
    EXPECT_EQ(Take(7), "first");
    EXPECT_EQ(Take(7), "second");
    EXPECT_EQ(Take(7), "<none>");
    EXPECT_EQ(CaptureStore::Keys(), (Keys{8}));
}

// Once all kSlots slots are used a further put is dropped, and taking any one entry frees a slot
// for the next put.
TEST_F(CaptureStoreTest, FullStoreDropsFurtherCaptures) {
    for (uint32_t key = 0; key < CaptureStore::kSlots; ++key) {
        Put(key, "k");
    }
    Put(1000, "dropped");
    EXPECT_EQ(CaptureStore::Keys().size(), static_cast<std::size_t>(CaptureStore::kSlots));
    EXPECT_EQ(Take(1000), "<none>");
    EXPECT_EQ(Take(100), "k");
    Put(1000, "fits again");
    EXPECT_EQ(Take(1000), "fits again");
}

TEST_F(CaptureStoreTest, BytesComeBackExactlyAndClearEmptiesAll) {
    // Seven bytes with an embedded NUL and CRLFs; the explicit length keeps the string from ending
    // at the NUL, so the check shows the store copies by length.
    const std::string binary("a\0b\r\n\r\n", 7);
    Put(5, binary);
    Put(6, "");  // nothing captured: never stored
    EXPECT_EQ(CaptureStore::Keys(), (Keys{5}));
    std::string out;
    ASSERT_TRUE(CaptureStore::Take(5, out));
    EXPECT_EQ(out, binary);
    Put(5, "x");
    Put(6, "y");
    // Clear removes every entry, whatever its key.
    CaptureStore::Clear();
    EXPECT_TRUE(CaptureStore::Keys().empty());
}

}  // namespace
