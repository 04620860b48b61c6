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

// The index that ignores letter case finds a text under every spelling
// that upper-cases alike (zo::kel::UpperC: ASCII letters only) and under no
// other, at every length around the hash's and the comparison's eight-byte
// steps; its hash is the same for such spellings, whatever their length.
TEST(ViewIndex, NoCaseKeysAreTextsEqualButForLetterCase) {
    auto upper = [](std::string text) {
        for (char &c : text)
            c = zo::kel::UpperC(c);
        return text;
    };
    std::mt19937 random(5);
    const std::string letters = "aZ/._-09\xC3\xA9\xC3\x89`{@[";
    std::deque<std::string> texts;
    for (size_t length = 0; length <= 26; ++length)
        for (int k = 0; k < 12; ++k) {
            std::string text;
            for (size_t i = 0; i < length; ++i)
                text += letters[random() % letters.size()];
            texts.push_back(text);
        }
    vex::NoCaseViewIndex<int> index;
    std::map<std::string, int> oracle; // by upper case
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto filed = index.Insert(texts[i], int(i));
        const auto expected = oracle.emplace(upper(texts[i]), int(i));
        ASSERT_EQ(expected.second, filed.second) << texts[i];
        ASSERT_EQ(expected.first->second, *filed.first) << texts[i];
    }
    for (const std::string &text : texts) {
        // The same text with every letter's case changed at random.
        std::string other = text;
        for (char &c : other)
            if (random() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                c ^= 0x20;
        SCOPED_TRACE(text + " as " + other);
        EXPECT_EQ(vex::NoCaseTextHash()(text), vex::NoCaseTextHash()(other));
        const int *found = index.Find(other);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(oracle.at(upper(text)), *found);
        // One byte more, one less, or one letter that is not a letter's
        // other case: another text.
        EXPECT_EQ(oracle.count(upper(other + "a")) == 1, index.Find(other + "a") != nullptr);
        if (!other.empty()) {
            EXPECT_EQ(oracle.count(upper(other.substr(1))) == 1, index.Find(other.substr(1)) != nullptr);
        }
    }
    // '`' '{' '@' '[' and the bytes of non-ASCII letters are not letters.
    EXPECT_FALSE(vex::NoCaseTextEqual()("@[`{", "`{@["));
    EXPECT_FALSE(vex::NoCaseTextEqual()("\xC3\xA9", "\xC3\x89"));
    EXPECT_TRUE(vex::NoCaseTextEqual()("/c/Zo-RT/System/Expert0001.VER", "/C/zo-rt/SYSTEM/expert0001.ver"));
}

} // namespace
