/*
 * Checks that the engine builds and how an invalid-argument error displays.
 */
#include <gtest/gtest.h>
#include "error.hpp"
TEST(Smoke, Builds) { EXPECT_EQ(lumadoc::LumadocError::invalid_argument("x").display(), "Invalid argument: x"); }
