#pragma once
// Whether the tests run under Wine rather than on Windows or POSIX, for the few behaviours in which
// Wine differs from Windows.

namespace dovemark::testing {

bool running_under_wine();

}  // namespace dovemark::testing
