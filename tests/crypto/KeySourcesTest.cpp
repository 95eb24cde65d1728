// The operating-system source behind key material.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/Random.h"

namespace sfs {
namespace {

TEST(KeySourcesTest, RandomSourceFillsWholeBuffersWithFreshBytes) {
  std::set<std::string> seen;
  for (size_t n : {1u, 32u, 33u, 4096u}) {
    std::string a(n, '\0'), b(n, '\0');
    ASSERT_TRUE(platform::CryptoRandomBytes(a.data(), n));
    ASSERT_TRUE(platform::CryptoRandomBytes(b.data(), n));
    if (n >= 32) {
      EXPECT_NE(a, b) << n;
      EXPECT_NE(std::string(n, '\0'), a) << n;
      EXPECT_TRUE(seen.insert(a).second);
    }
  }
  // Every byte value turns up in a large draw: nothing is folded away.
  std::string big(1 << 16, '\0');
  ASSERT_TRUE(platform::CryptoRandomBytes(big.data(), big.size()));
  std::set<unsigned char> values(big.begin(), big.end());
  EXPECT_EQ(256u, values.size());
  EXPECT_TRUE(platform::CryptoRandomBytes(nullptr, 0));
}

}  // namespace
}  // namespace sfs
