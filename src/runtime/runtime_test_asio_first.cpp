// Includes asio before any header of the standard library, as some of the shell's files do,
// so that the frames of this file's coroutines are allocated and freed with this file's
// view of asio's configuration (see Runtime.CoroutineFramesFreedByEveryFile).
#include <asio/awaitable.hpp>

#include <array>
#include <cstddef>

namespace kavro::runtime {

asio::awaitable<std::size_t> large_frame_task() {
  std::array<unsigned char, 4096> scratch{};
  scratch[7] = 7;
  co_return scratch[7] + scratch.size();
}

}  // namespace kavro::runtime
