#include <gtest/gtest.h>

// libsodium is not initialised here on purpose: the code under test initialises it itself.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
