// A card that keeps asking for more time does not keep a call past the bound of
// one request block, the reading and dropping of its answers included: on a
// registry whose bound is 300 ms, over TCP and over an installed port plug-in.
#include "manager.h"
#include "transponder.h"

#include "sim_link.h"
#include "sim_port_plugin.h"

#include <krnsim/tcl_card.h>
#include <vkkrn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using krnsim::CardAnswer;

constexpr auto kBound = std::chrono::milliseconds(300);
// Above what a waiting-time request raises it to (300 ms at the least), so that
// the reads wait this long throughout; a loaded machine that holds the
// simulator back for a while still ends no read by its time-out.
constexpr int kTimeoutMs = 400;
// A waiting-time request every 25 ms for 3 s: each comes well within the
// time-out, so only the bound ends the reading.
constexpr int kFloodFrames = 120;
constexpr auto kFloodGap = std::chrono::milliseconds(25);
// The bound, one read under way and room for a loaded machine; well short of
// the flood.
constexpr auto kCallLimit = kBound + std::chrono::milliseconds(kTimeoutMs + 900);

enum class Link { Tcp, PlugIn };

class TclBound : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        if (GetParam() == Link::PlugIn) {
            ownSim_ = std::make_unique<krnsim::Simulator>();
            sim_ = ownSim_.get();
            reader_ = VKKRN_NewReader(VKKRN_PLUGIN);
            ASSERT_GT(reader_, 0);
            auto* plugIn = new SimPortPlugIn(*sim_);
            plugIn->timeoutMs = kTimeoutMs;
            ASSERT_EQ(VKKRN_PI_Install(reader_, plugIn), 0);
        } else {
            link_ = std::make_unique<SimLink>(LinkKind::Tcp);
            sim_ = &link_->sim;
            reader_ = link_->newReader(std::to_string(kTimeoutMs).c_str());
        }
        card_ = std::make_unique<krnsim::TclCard>(sim_->reader());
        card_->install();
    }
    void TearDown() override {
        manager_.deleteAll();
        if (reader_ > 0) VKKRN_DeleteReader(reader_);
        link_.reset();
        ownSim_.reset();
        card_.reset();
    }

    // The card answers the next APDU with the flood of waiting-time requests
    // and no data.
    void floodOnce() {
        auto armed = std::make_shared<std::atomic<bool>>(true);
        card_->setFaultHook([armed](std::vector<CardAnswer>& a) {
            if (!armed->exchange(false)) return;
            a.clear();
            for (int i = 0; i < kFloodFrames; ++i) {
                CardAnswer wtx = krnsim::TclCard::waitingTimeAnswer(1, 1);
                wtx.data[1] = static_cast<std::uint8_t>(i >> 8);
                wtx.data[2] = static_cast<std::uint8_t>(i);
                wtx.delay = kFloodGap;
                a.push_back(wtx);
            }
        });
    }

    std::shared_ptr<vktcl::VKTransponder> newTransponder() {
        const int h =
            manager_.createNewVKTransponder(reader_, krnsim::Reader::kDefaultBusAddress, 0, 0, false, false);
        EXPECT_GT(h, 0);
        return manager_.searchVKTransponder(h);
    }

    vktcl::VKManager manager_{0, nullptr, vktcl::startThread, kBound};
    std::unique_ptr<SimLink> link_;
    std::unique_ptr<krnsim::Simulator> ownSim_;
    krnsim::Simulator* sim_ = nullptr;
    std::unique_ptr<krnsim::TclCard> card_;
    int reader_ = 0;
};

const unsigned char kApdu[] = {0x00, 0xB0, 0x00, 0x00, 0x10};

// The block ends at its bound; the waiting-time requests that keep coming are
// not read past it.
TEST_P(TclBound, ACardThatKeepsAskingForTime) {
    const auto t = newTransponder();
    ASSERT_NE(t, nullptr);
    floodOnce();
    const auto start = Clock::now();
    EXPECT_EQ(t->apdu(kApdu, sizeof kApdu, nullptr), -4232);
    EXPECT_LT(Clock::now() - start, kCallLimit);
}

// What a deleted transponder's exchange left on the line is read and dropped by
// the next exchange within that exchange's own bound.
TEST_P(TclBound, TheLeftoversOfADeletedTransponder) {
    auto stopped = newTransponder();
    const auto next = newTransponder();
    ASSERT_NE(stopped, nullptr);
    ASSERT_NE(next, nullptr);
    floodOnce();
    sim_->reader().log().clear();
    _VKTCL_EVENT_INIT event{nullptr, 0, 0, 0, nullptr};
    ASSERT_EQ(stopped->apdu(kApdu, sizeof kApdu, &event), 0);
    ASSERT_TRUE(sim_->reader().log().waitFor(1, krnsim::Millis(3000)));
    const int h = stopped->getVKTransponderHnd();
    stopped.reset();
    EXPECT_EQ(manager_.deleteVKTransponder(h), 0);
    const auto start = Clock::now();
    EXPECT_EQ(next->apdu(kApdu, sizeof kApdu, nullptr), -4232);
    EXPECT_LT(Clock::now() - start, kCallLimit);
}

INSTANTIATE_TEST_SUITE_P(Links, TclBound, ::testing::Values(Link::Tcp, Link::PlugIn),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Link::Tcp ? "Tcp" : "PlugIn";
                         });

} // namespace
