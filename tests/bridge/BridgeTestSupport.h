#pragma once
// Helpers of the bridge tests: a scratch folder per test; whole-file reading and
// writing and the full-disk limit come from support/TestFiles.h.

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

// Gives each test an empty folder, removed with everything in it afterwards.
class TScratchFolderTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& Name) const { return FScratch / Name; }

    TScratchFolder FScratch{"visella-bridge"};
};
