#include "platform/StallStacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Where BusyFor returns to: a stack taken while it runs holds that frame.
void* gBusyReturn = nullptr;

__attribute__((noinline)) void BusyFor(std::chrono::milliseconds span) {
    gBusyReturn = __builtin_return_address(0);
    const auto end = std::chrono::steady_clock::now() + span;
    volatile uint64_t spins = 0;
    while (std::chrono::steady_clock::now() < end) spins = spins + 1;
}

// In a process of its own, as the sampling cannot be stopped: the thread
// blocks 200 ms without beating, and the log must hold one entry for it,
// with a stack taken inside the function it was blocked in (one that holds
// the frame that function returns to).
void BlockAndCheckTheEntry() {
    std::FILE* capture = std::tmpfile();
    if (!capture || dup2(fileno(capture), 1) < 0) std::_Exit(2);
    StartStallStacks(40);
    StallStacksBeat();
    BusyFor(std::chrono::milliseconds(200));
    StallStacksBeat();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::cout.flush();
    std::string log(size_t(std::ftell(capture)), '\0');
    std::rewind(capture);
    if (std::fread(log.data(), 1, log.size(), capture) != log.size()) std::_Exit(3);
    Dl_info self{};
    if (!dladdr(gBusyReturn, &self)) std::_Exit(4);
    const uintptr_t caller = reinterpret_cast<uintptr_t>(gBusyReturn) - reinterpret_cast<uintptr_t>(self.dli_fbase);
    const std::regex entry(R"(Stall of (\d+) ms: (\d+) stacks, every 10 ms; the thread ran \d+ ms and waited \d+ ms)");
    const std::regex frame(R"(\+0x([0-9a-f]+))");
    std::smatch m;
    const bool logged = std::regex_search(log, m, entry) && std::stoi(m[1]) >= 150 && std::stoi(m[2]) >= 2;
    bool inside = false;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), frame); it != std::sregex_iterator(); ++it) {
        inside = inside || std::stoull((*it)[1], nullptr, 16) == caller;
    }
    std::fprintf(stderr, "%s\n%s", logged && inside ? "sampled in place" : "not found", log.c_str());
    std::_Exit(0);
}

}  // namespace

TEST(StallStacksDeathTest, ABlockIsLoggedWithAStackInsideIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(BlockAndCheckTheEntry(), testing::ExitedWithCode(0), "sampled in place");
}
