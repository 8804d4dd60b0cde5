/*
 * Writes bytes to a temporary file beside the target and then has that file replace the target, so
 * a failed write leaves the target untouched. Both steps report through error codes, which are
 * turned into an IoError holding the code and its text.
 */
#include "archipelago/cache/atomic_file.hpp"

#include <cstdint>
#include <random>
#include <string>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "platform/files.hpp"

namespace archipelago {
namespace {

// The random part of a temporary name: a thread's own generator, seeded from OpenSSL's
// cryptographic source once per thread.
std::uint32_t temporary_suffix() {
  thread_local std::mt19937 generator = [] {
    std::uint32_t seed[8];
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed), sizeof seed) != 1) {
      std::random_device device;
      for (std::uint32_t& word : seed) word = device();
    }
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    return std::mt19937(sequence);
  }();
  return static_cast<std::uint32_t>(generator());
}

IoError io_error(const std::error_code& ec) {
  return IoError{boost::system::error_code(ec), ec.message()};
}

}  // namespace

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // An empty path or one ending in a separator has no last component, and the temporary name below
  // would then be a bare suffix.
  if (!path.has_filename()) {
    const auto text = path.u8string();
    return std::unexpected(
        IoError{boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
                fmt::format("write_file_atomic path must have a basename, was {}",
                            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))});
  }
  std::filesystem::path temporary = path;
  // The suffix follows the whole name, extension included: `a.json` with 42 gives `a.json-tmp-42`.
  // Staying in the target's directory keeps the replacement on one volume.
  temporary.replace_filename(path.filename().native() +
                             std::filesystem::path(fmt::format("-tmp-{}", temporary_suffix())).native());
  if (const std::error_code ec = platform::write_file(temporary, bytes)) return std::unexpected(io_error(ec));
  if (const std::error_code ec = platform::replace_file(temporary, path))
    return std::unexpected(io_error(ec));
  return {};
}

}  // namespace archipelago
