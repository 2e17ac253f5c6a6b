// The transfer rate and the relay's status lines.
#include "relay/transfer_rate.h"

#include <gtest/gtest.h>

#include <cstdio>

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
}

}  // namespace
