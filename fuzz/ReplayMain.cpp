// Runs a fuzz target's entry point without libFuzzer, under CTest in any build (g++ or clang,
// with or without sanitizers): first the seeds of the target that Seeds.cpp makes from the
// command table, in memory, then every file named and every regular file in each directory
// named (the inputs found once and kept), in name order. Fails when nothing was run, so an
// empty corpus is noticed.
//   fuzz_<target>_replay --seeds TARGET [FILE|DIR]...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  size_t inputs = 0, bytes = 0;
  int first = 1;
  if (argc >= 3 && std::strcmp(argv[1], "--seeds") == 0) {
    const std::string prefix = std::string(argv[2]) + "/";
    for (const auto& [name, seed] : ccdlink::fuzz::Seeds()) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      ++inputs;
      bytes += seed.size();
      LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
    first = 3;
  }
  std::vector<fs::path> files;
  for (int i = first; i < argc; ++i) {
    const fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++inputs;
    bytes += data.size();
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("replayed %zu inputs (%zu of them files), %zu bytes\n", inputs, files.size(), bytes);
  return inputs == 0 ? 1 : 0;
}
