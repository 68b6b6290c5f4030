// A fixture that starts one kiv-sim per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_client.h"
#include "sim_process.h"

class SimTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {})
    {
        sim_ = std::make_unique<kiv::test::SimProcess>(std::move(args));
        ASSERT_TRUE(sim_->ok()) << sim_->error();
    }
    void SetUp() override { start(); }

    kiv::test::SimProcess& sim() { return *sim_; }
    uint16_t port(int device = 0) const { return sim_->command_port(device); }
    uint16_t notify_port(int device = 0) const { return sim_->notification_port(device); }

    std::unique_ptr<kiv::test::SimProcess> sim_;
};

// A fixture whose test starts the simulator itself with its own arguments.
class SimTestWithArgs : public SimTest {
protected:
    void SetUp() override {}
};
