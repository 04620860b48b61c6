// The MD5 digest against the RFC 1321 test suite and against the host's
// own md5sum on many random inputs of awkward lengths.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ini/Cmd5vex.h"

namespace {

std::string Hex(const uint8_t *digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < Cmd5vex::kDigestSize; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string DigestHex(const std::string &bytes) {
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(bytes.data(), bytes.size(), digest);
    return Hex(digest);
}

TEST(Cmd5vexTest, MatchesRfc1321TestSuite) {
    struct Case {
        std::string input;
        const char *digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DigestHex(c.input), c.digest) << "input \"" << c.input << "\"";
}

// Lengths around the padding boundary: 55 bytes still leave room for the
// length in the last block, 56 to 63 need a second block, 64 fills one
// exactly. Fixed digests, so the test does not depend on the host's tools.
TEST(Cmd5vexTest, PaddingBoundaryLengths) {
    struct Case {
        size_t length;
        const char *digest;
    };
    const Case cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DigestHex(std::string(c.length, 'a')), c.digest) << c.length << " bytes of 'a'";
}

// Feeding the same bytes in pieces of any size gives the same digest as one
// call: the buffering across blocks is where an implementation goes wrong.
TEST(Cmd5vexTest, PiecewiseUpdatesGiveTheWholeDigest) {
    std::mt19937 rng(1321);
    std::string data(5000, '\0');
    for (char &ch : data)
        ch = (char)rng();
    const std::string whole = DigestHex(data);
    const size_t pieceSizes[] = {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 1000};
    for (size_t piece : pieceSizes) {
        Cmd5vex md5;
        for (size_t at = 0; at < data.size(); at += piece)
            md5.Update(data.data() + at, std::min(piece, data.size() - at));
        uint8_t digest[Cmd5vex::kDigestSize];
        md5.Final(digest);
        EXPECT_EQ(Hex(digest), whole) << "pieces of " << piece;
    }
    // Random piece sizes, including empty ones.
    Cmd5vex md5;
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(rng() % 200, data.size() - at);
        md5.Update(data.data() + at, n);
        at += n;
    }
    uint8_t digest[Cmd5vex::kDigestSize];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), whole);
}

TEST(Cmd5vexTest, FinalStartsAFreshDigest) {
    Cmd5vex md5;
    md5.Update("abc", 3);
    uint8_t first[Cmd5vex::kDigestSize];
    md5.Final(first);
    md5.Update("a", 1);
    uint8_t second[Cmd5vex::kDigestSize];
    md5.Final(second);
    EXPECT_EQ(Hex(first), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(second), "0cc175b9c0f1b6a831c399e269772661");
}

// Many random files, every length around the padding boundaries and random
// lengths up to a few megabytes, against the host's md5sum.
TEST(Cmd5vexTest, AgreesWithHostMd5sumOnRandomFiles) {
    if (system("md5sum --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "md5sum is not installed";
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (size_t blocks : {4u, 15u, 16u, 17u, 1000u, 16384u}) {
        for (int delta = -9; delta <= 9; ++delta)
            lengths.push_back(blocks * 64 + delta);
    }
    std::mt19937_64 rng(20181231);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % (4u << 20));

    char dirTemplate[] = "/tmp/cmd5vex-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    std::vector<std::string> expected;
    std::string command = "cd " + dir + " && md5sum";
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string data(lengths[i], '\0');
        for (size_t j = 0; j + 8 <= data.size(); j += 8) {
            uint64_t r = rng();
            memcpy(&data[j], &r, 8);
        }
        for (size_t j = data.size() & ~size_t(7); j < data.size(); ++j)
            data[j] = (char)rng();
        const std::string name = "f" + std::to_string(i);
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        fclose(f);
        expected.push_back(DigestHex(data));
        command += " " + name;
    }
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, got);
    EXPECT_EQ(pclose(p), 0);
    system(("rm -rf " + dir).c_str());

    std::istringstream lines(output);
    std::string hex, name;
    size_t checked = 0;
    while (lines >> hex >> name) {
        size_t index = std::stoul(name.substr(1));
        ASSERT_LT(index, expected.size());
        EXPECT_EQ(expected[index], hex) << "length " << lengths[index];
        ++checked;
    }
    EXPECT_EQ(checked, lengths.size());
}

} // namespace
