// A child for the stand-in's own test: closes its output streams at once, then keeps running far past
// any test's deadline.
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  std::fclose(stdout);
  std::fclose(stderr);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
