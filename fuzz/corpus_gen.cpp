// Writes the seed corpora of the fuzz targets for libFuzzer (scripts/fuzz.sh):
//   write_fuzz_seeds DIR   writes DIR/receiver, DIR/server, DIR/client
// The replays of the test suite take the same seeds in memory (ReplayMain.cpp).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const ccdlink::fuzz::Corpus corpus = ccdlink::fuzz::Seeds();
  for (const auto& [name, bytes] : corpus) {
    const auto path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  std::printf("wrote %zu seeds\n", corpus.size());
  return 0;
}
