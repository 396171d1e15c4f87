#pragma once
// Waiting for the work under test, never for a length of time: a test's verdict must not depend on how fast
// the machine is.
#include <chrono>
#include <cstddef>
#include <thread>

namespace vorn::test {

// How long a test waits for what should come at once. Generous, so that a loaded machine never fails a sound
// test; a faulty program still fails, only later.
inline constexpr std::chrono::seconds kPatience{60};

// Waits until `done()` holds; false when `limit` passed first.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the process's work is idle: nothing runs or waits to run on the runtime, the blocking pool or
// the threads for the user's files, and no HTTP request is under way (the fake peers on their own threads
// have answered). What is still alive then sleeps on a manual clock or waits for a lock, an event or a peer
// the test holds back. A socket waiting for a peer's datagram or message and a real timer are not seen: wait
// for what they lead to instead. Call it before moving a manual clock, and before checking that something did
// not happen. False when `limit` passed first (a request that hangs, a worker kept busy).
bool settle(std::chrono::milliseconds limit = kPatience);
// The same while the test itself holds back `held` HTTP requests (a fake peer's held or hung answers).
bool settle_beside(std::size_t held, std::chrono::milliseconds limit = kPatience);
// The same while the test itself holds `busy` threads of the blocking pool (in a key vault that hangs, say).
bool settle_beside_blocking(std::size_t busy, std::chrono::milliseconds limit = kPatience);

}  // namespace vorn::test
