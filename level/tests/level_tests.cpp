#include "level.h"
#include <gtest/gtest.h>
TEST(Level, Builds) {}
