// SPDX-License-Identifier: Apache-2.0
// A fixture for tests that run one program, or the programs of one
// directory, in child processes: run(rest) runs the fixture's command
// prefix followed by rest, with a scratch directory for the output.
#ifndef VELMO_TEST_PROGRAM_TEST_H
#define VELMO_TEST_PROGRAM_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "child_process.h"

class ProgramTest : public ::testing::Test {
protected:
    explicit ProgramTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    Child run(const std::string &rest) { return runChild(prefix_ + rest, dir); }
    ScratchDir dir;

private:
    std::string prefix_;
};

#endif  // VELMO_TEST_PROGRAM_TEST_H
