// A kiv::Device logged in to a kiv-sim of its own, started with the options
// a suite needs; every case ends with the simulator having seen no bad request.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/kiv.hpp>

#include "sim_process.h"

namespace kiv::test {

class SimDeviceFixture : public ::testing::Test {
protected:
    explicit SimDeviceFixture(std::vector<std::string> sim_options) : sim_(std::move(sim_options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", sim_.command_port());
        ASSERT_TRUE(device) << device.error().message();
        device_ = std::make_unique<kiv::Device>(std::move(device).value());
    }

    void TearDown() override { EXPECT_EQ(sim_.counter("/bad_requests"), 0u) << sim_.counters().dump(); }

    kiv::Device& device() { return *device_; }

    SimProcess sim_;
    std::unique_ptr<kiv::Device> device_;
};

}  // namespace kiv::test
