#pragma once
// The library's tests use the shared helper under their own namespace.

#include "dovemark/testing/poll_until.hpp"

namespace archipelago::test {
using dovemark::testing::poll_until;
}  // namespace archipelago::test
