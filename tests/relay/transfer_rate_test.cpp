// The transfer rate and the relay's status lines.
#include "relay/transfer_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/net_helpers.h"

namespace {

std::string Shown(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(rate));
    return text;
}

TEST(TransferRateTest, WorkedSequencesShowTheLongStandingFigures) {
    struct Pass {
        int32_t moved, elapsedMs;
        const char* shown;
    };
    // From rate 0: one busy second, then idle seconds halve it; a pass of 2.5 s replaces it.
    const Pass passes[] = {{4096, 1000, "2.10"},   {0, 1000, "1.05"}, {0, 1000, "0.52"},
                           {32768, 2500, "13.42"}, {0, 2000, "0.00"}, {16384, 0, "8.39"}};
    float rate = 0.0f;
    for (const Pass& pass : passes) {
        rate = NextRate(rate, pass.moved, pass.elapsedMs);
        EXPECT_EQ(Shown(rate), pass.shown) << pass.moved << " bytes in " << pass.elapsedMs << " ms";
    }
    // A long pass replaces whatever came before; a non-positive elapsed time counts as 1 ms.
    EXPECT_EQ(Shown(NextRate(5000.0f, 32768, 2500)), "13.42");
    EXPECT_EQ(NextRate(0.0f, 1000, -7), NextRate(0.0f, 1000, 1));
}

TEST(TransferRateTest, StatusLines) {
    const uint32_t address = Loopback("10.1.2.3");
    EXPECT_EQ(ConnectingText(address, 3128), "connecting to 10.1.2.3:3128");
    EXPECT_EQ(TransferText(address, 8080), "transfer from 10.1.2.3:8080");
    EXPECT_EQ(TransferText(address, 8080, 2.097152f), "transfer from 10.1.2.3:8080 (2.10 Kb/s)");
    EXPECT_EQ(TransferText(address, 70000, 0.0f), "transfer from 10.1.2.3:70000 (0.00 Kb/s)");
    // A proxy with credentials shows its user name, never its password, and a long one cut short.
    EXPECT_EQ(ConnectingText(address, 3128, "alice"), "connecting to 10.1.2.3:3128 [alice]");
    EXPECT_EQ(TransferText(address, 3128, "alice"), "transfer from 10.1.2.3:3128 [alice]");
    EXPECT_EQ(TransferText(address, 3128, 2.097152f, "socks5 alice"),
              "transfer from 10.1.2.3:3128 [socks5 alice] (2.10 Kb/s)");
    const std::string longName(200, 'n');
    char hugeRate[64];
    std::snprintf(hugeRate, sizeof hugeRate, "%.2f", static_cast<double>(3.4e38f));
    EXPECT_EQ(TransferText(address, 70000, 3.4e38f, longName), "transfer from 10.1.2.3:70000 [" +
                                                                   longName.substr(0, kShownLabelBytes) +
                                                                   "] (" + hugeRate + " Kb/s)");
}

TEST(TransferRateTest, TheCopyLoopsLineHasPrintfsDigits) {
    // The line of the copy loop skips printf for the rate: it must write what printf writes, for
    // every rate a pass can show.
    std::vector<float> rates = {0.0f,
                                -0.0f,
                                0.004999f,
                                0.005f,
                                0.015f,
                                2.097152f,
                                99.995f,
                                1e7f,
                                9.99e14f,
                                1e15f,
                                3e38f,
                                -1.5f,
                                std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    // Halfway between two hundredths exactly: odd multiples of 1/8, printf rounds them to even.
    for (int eighths = 1; eighths < 200000; eighths += 2) {
        rates.push_back(static_cast<float>(eighths) / 8.0f);
    }
    // Right beside every rounding boundary below 100, and at random across the range.
    for (int hundredths = 0; hundredths < 20000; ++hundredths) {
        const float boundary = (static_cast<float>(hundredths) + 0.5f) / 100.0f;
        rates.push_back(std::nextafter(boundary, 0.0f));
        rates.push_back(boundary);
        rates.push_back(std::nextafter(boundary, 1e30f));
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = random() % 0x5A000000u;  // every float from 0 to about 9e15
        float rate;
        std::memcpy(&rate, &bits, sizeof rate);
        rates.push_back(rate);
    }
    float rate = 0.0f;  // and what the moving average goes through
    for (int pass = 0; pass < 5000; ++pass) {
        rate = NextRate(rate, static_cast<int32_t>(random() % 200000), static_cast<int32_t>(random() % 1500));
        rates.push_back(rate);
    }

    TransferLine line("255.255.255.255", -2147483647);
    for (float r : rates) {
        char expected[TransferLine::kSize];
        std::snprintf(expected, sizeof expected, "transfer from 255.255.255.255:-2147483647 (%.2f Kb/s)",
                      static_cast<double>(r));
        ASSERT_STREQ(line.With(r), expected) << "rate " << r;
    }
}

}  // namespace
