// The fuzz target's seeds, run as an ordinary test: a failed check aborts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzSeeds, EverySeedReadsAsTheModelSays) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VANTREL_FUZZ_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string input = bytes.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}
