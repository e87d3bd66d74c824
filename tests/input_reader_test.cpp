// The input reader's guarantees at its edges: what a peek finds at the end of the input, and a
// rewind that the buffer can no longer honour, which is an internal error rather than a jump to
// nowhere.
#include "io/input_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/platform.hpp"
#include "support/files.hpp"

namespace quorvel {
namespace {

// A memory file holding `bytes`, read back from its start.
int memory_file(const std::vector<unsigned char>& bytes) {
  const int fd = test::anonymous_file("quorvel.ubx");
  if (fd >= 0 && !bytes.empty()) {
    EXPECT_EQ(platform::write_some(fd, bytes.data(), bytes.size()),
              static_cast<std::ptrdiff_t>(bytes.size()));
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

TEST(InputReaderPeek, FindsWhatIsLeftWithoutConsumingIt) {
  for (std::size_t capacity : {1U, 2U, 3U, 4096U}) {
    for (std::size_t left : {0U, 1U, 2U, 3U}) {
      SCOPED_TRACE(std::to_string(left) + " bytes left, capacity " + std::to_string(capacity));
      std::vector<unsigned char> bytes = {0x10, 0x11, 0x12, 0x13};
      bytes.resize(1 + left);
      const int fd = memory_file(bytes);
      InputReader input(fd, 1, "quorvel.ubx", capacity);
      unsigned char first = 0;
      ASSERT_TRUE(input.read(&first, 1));
      unsigned char pair[2] = {0, 0};
      const std::size_t found = input.peek_pair(pair);
      EXPECT_EQ(found, std::min<std::size_t>(left, 2));
      const std::vector<unsigned char> expected(
          bytes.begin() + 1, bytes.begin() + 1 + static_cast<std::ptrdiff_t>(found));
      EXPECT_EQ(std::vector<unsigned char>(pair, pair + found), expected);
      // Nothing was consumed: the same bytes are read next.
      std::vector<unsigned char> rest(left);
      if (left > 0) {
        EXPECT_TRUE(input.read(rest.data(), left));
        EXPECT_EQ(rest[0], 0x11);
      }
      close(fd);
    }
  }
}

TEST(InputReaderRewind, BackToTheMarkAcrossRefills) {
  std::vector<unsigned char> bytes(3 * InputReader::kMaxRewind);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  const int fd = memory_file(bytes);
  InputReader input(fd, 1, "quorvel.ubx", 5);
  unsigned char skip[10];
  ASSERT_TRUE(input.read(skip, sizeof skip));
  input.mark();
  std::vector<unsigned char> frame(InputReader::kMaxRewind - 2);
  ASSERT_TRUE(input.read(frame.data(), frame.size()));
  input.rewind_to_mark();
  unsigned char again = 0;
  ASSERT_TRUE(input.read(&again, 1));
  EXPECT_EQ(again, bytes[10]);
  close(fd);
}

TEST(InputReaderRewind, PastWhatTheBufferHoldsIsAnInternalError) {
  std::vector<unsigned char> bytes(4 * InputReader::kMaxRewind);
  const int fd = memory_file(bytes);
  InputReader input(fd, 1, "quorvel.ubx", 5);
  input.mark();
  std::vector<unsigned char> far(2 * InputReader::kMaxRewind);
  ASSERT_TRUE(input.read(far.data(), far.size()));
  EXPECT_THROW(input.rewind_to_mark(), std::logic_error);
  close(fd);
}

}  // namespace
}  // namespace quorvel
