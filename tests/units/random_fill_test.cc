// Tests of the choice between the Windows generators, with fakes: wine has no
// ProcessPrng, so the wine suite only ever runs the BCryptGenRandom branch.
#include "random_fill.h"

#include <gtest/gtest.h>

#include <vector>

namespace vetrio {
namespace {

struct Calls {
  std::vector<std::size_t> prng_sizes;
  std::vector<WinUint> bcrypt_sizes;
  std::vector<WinUint> bcrypt_flags;
  int bcrypt_failing_call = -1;  // index of the call that fails, or -1
  WinBool prng_answer = 1;
};
Calls calls;

WinBool FakeProcessPrng(std::uint8_t* data, std::size_t size) {
  calls.prng_sizes.push_back(size);
  std::fill(data, data + size, std::uint8_t{0xAA});
  return calls.prng_answer;
}

std::int32_t FakeBcrypt(void* algorithm, std::uint8_t* buffer, WinUint size, WinUint flags) {
  EXPECT_EQ(algorithm, nullptr);
  const int index = static_cast<int>(calls.bcrypt_sizes.size());
  calls.bcrypt_sizes.push_back(size);
  calls.bcrypt_flags.push_back(flags);
  std::fill(buffer, buffer + size, std::uint8_t{0xBB});
  return index == calls.bcrypt_failing_call ? static_cast<std::int32_t>(0xC0000001u) : 0;
}

class RandomFillTest : public ::testing::Test {
 protected:
  void SetUp() override { calls = Calls(); }
};

TEST_F(RandomFillTest, ProcessPrngWhenPresent) {
  std::vector<std::uint8_t> bytes(16);
  EXPECT_TRUE(FillRandomWith({FakeProcessPrng, FakeBcrypt}, bytes));
  EXPECT_EQ(calls.prng_sizes, std::vector<std::size_t>{16});
  EXPECT_TRUE(calls.bcrypt_sizes.empty());
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(16, 0xAA));

  calls.prng_answer = 0;
  EXPECT_FALSE(FillRandomWith({FakeProcessPrng, FakeBcrypt}, bytes)) << "a refusal is passed on";
}

TEST_F(RandomFillTest, BcryptInPartsWhenProcessPrngIsMissing) {
  std::vector<std::uint8_t> bytes(10);
  EXPECT_TRUE(FillRandomWith({nullptr, FakeBcrypt}, bytes, 4));
  EXPECT_EQ(calls.bcrypt_sizes, (std::vector<WinUint>{4, 4, 2}));
  EXPECT_EQ(calls.bcrypt_flags, (std::vector<WinUint>(3, kBcryptUseSystemPreferredRng)));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 0xBB));
}

TEST_F(RandomFillTest, FailuresAndEmptySpans) {
  std::vector<std::uint8_t> bytes(10);
  calls.bcrypt_failing_call = 1;
  EXPECT_FALSE(FillRandomWith({nullptr, FakeBcrypt}, bytes, 4));
  EXPECT_EQ(calls.bcrypt_sizes.size(), 2u) << "stops at the first failure";

  calls = Calls();
  EXPECT_TRUE(FillRandomWith({FakeProcessPrng, FakeBcrypt}, {}));
  EXPECT_TRUE(calls.prng_sizes.empty() && calls.bcrypt_sizes.empty()) << "nothing to fill, nothing called";
}

}  // namespace
}  // namespace vetrio
