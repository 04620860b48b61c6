// The start-up's text index: what is filed is found, under its own text
// only, through growth, removals and keys whose hashes collide.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>

#include "source/Common/vexFlatIndex.h"

namespace {

// Every key in one probe run: the index must still tell the texts apart.
struct OneHash {
    size_t operator()(std::string_view) const { return 7; }
};
// Two runs that meet: keys of one run continue into the other's slots.
struct TwoHashes {
    size_t operator()(std::string_view key) const { return key.size() % 2 ? 3 : 4; }
};

// Random inserts, removals and look-ups against a map: the same answers,
// whatever the hash does to the probe runs.
template <class Hash> void AgreesWithAMap(unsigned seed, int keys, int steps) {
    std::mt19937 random(seed);
    std::deque<std::string> texts; // the views' texts, kept for the index's life
    for (int k = 0; k < keys; ++k)
        texts.push_back("/c/zo-rt/system/f" + std::to_string(k) + (k % 3 ? ".ver" : ""));
    vex::ViewIndex<int, Hash> index;
    std::map<std::string, int> oracle;
    for (int step = 0; step < steps; ++step) {
        const std::string &key = texts[random() % texts.size()];
        const int value = int(random() % 1000);
        switch (random() % 3) {
        case 0: {
            auto filed = index.Insert(key, value);
            auto expected = oracle.emplace(key, value);
            ASSERT_EQ(expected.second, filed.second) << key;
            ASSERT_EQ(expected.first->second, *filed.first) << key;
            break;
        }
        case 1:
            ASSERT_EQ(oracle.erase(key) == 1, index.Erase(key)) << key;
            break;
        default: {
            const int *found = index.Find(key);
            auto expected = oracle.find(key);
            ASSERT_EQ(expected != oracle.end(), found != nullptr) << key;
            if (found) {
                ASSERT_EQ(expected->second, *found) << key;
            }
        }
        }
        ASSERT_EQ(oracle.size(), index.size());
    }
    for (const std::string &key : texts) {
        const int *found = index.Find(key);
        auto expected = oracle.find(key);
        ASSERT_EQ(expected != oracle.end(), found != nullptr) << key;
        if (found) {
            EXPECT_EQ(expected->second, *found) << key;
        }
    }
}

TEST(ViewIndex, AgreesWithAMapWhateverTheHash) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        AgreesWithAMap<std::hash<std::string_view>>(seed, 300, 5000);
        AgreesWithAMap<OneHash>(seed, 40, 2000);
        AgreesWithAMap<TwoHashes>(seed, 40, 2000);
    }
}

TEST(ViewIndex, KeysAreTheirWholeTexts) {
    const std::string a = "/C/A.VER", prefix = "/C/A", longer = "/C/A.VER2", empty;
    vex::ViewIndex<int, OneHash> index(1);
    EXPECT_TRUE(index.Insert(a, 1).second);
    EXPECT_EQ(nullptr, index.Find(prefix));
    EXPECT_EQ(nullptr, index.Find(longer));
    EXPECT_EQ(nullptr, index.Find(empty));
    EXPECT_TRUE(index.Insert(empty, 2).second);
    EXPECT_EQ(2, *index.Find(empty));
    // A second insert keeps the first value; a removed key filed again
    // takes the new one.
    EXPECT_FALSE(index.Insert(a, 3).second);
    EXPECT_EQ(1, *index.Find(a));
    EXPECT_TRUE(index.Erase(a));
    EXPECT_FALSE(index.Erase(a));
    EXPECT_EQ(nullptr, index.Find(a));
    EXPECT_EQ(2, *index.Find(empty)); // found past the removed slot
    EXPECT_TRUE(index.Insert(a, 4).second);
    EXPECT_EQ(4, *index.Find(a));
    EXPECT_EQ(2u, index.size());
}

} // namespace
