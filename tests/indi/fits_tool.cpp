// What the INDI tests need to know of the FITS files that INDI's programs saved:
//   fits_tool keys FILE                     every header keyword as KEY=VALUE, then AXES=WxH
//   fits_tool compare A B [--ignore K,...]  the same values and the same keywords (but those
//                                           ignored); the differences on the standard error
// Exit status 0 when the file reads (keys) or the two agree (compare), 1 otherwise.

#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "support/FitsContent.h"

namespace {

using ccdlink::test::FitsContent;

FitsContent Read(const std::string& path) {
  FitsContent c = ccdlink::test::ReadFits(path);
  if (c.status != 0) std::cerr << path << ": CFITSIO status " << c.status << "\n";
  return c;
}

std::set<std::string> Split(const std::string& list) {
  std::set<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.insert(item);
  return items;
}

int Keys(const std::string& path) {
  const FitsContent c = Read(path);
  if (c.status != 0) return 1;
  for (const auto& [key, value] : c.keys) std::cout << key << "=" << value << "\n";
  std::cout << "AXES=";
  for (std::size_t i = 0; i < c.axes.size(); ++i) std::cout << (i ? "x" : "") << c.axes[i];
  std::cout << "\n";
  return 0;
}

int Compare(const std::string& a, const std::string& b, const std::set<std::string>& ignored) {
  const FitsContent x = Read(a), y = Read(b);
  if (x.status != 0 || y.status != 0) return 1;
  int differences = 0;
  std::set<std::string> keys;
  for (const auto& [k, v] : x.keys) keys.insert(k);
  for (const auto& [k, v] : y.keys) keys.insert(k);
  for (const auto& k : keys) {
    if (ignored.count(k) || k.empty() || k == "COMMENT" || k == "END") continue;
    const auto i = x.keys.find(k), j = y.keys.find(k);
    const std::string u = i == x.keys.end() ? "(none)" : i->second, v = j == y.keys.end() ? "(none)" : j->second;
    if (u != v) {
      std::cerr << k << ": " << u << " <> " << v << "\n";
      ++differences;
    }
  }
  if (x.values != y.values) {
    std::size_t first = 0;
    while (first < x.values.size() && first < y.values.size() && x.values[first] == y.values[first]) ++first;
    std::cerr << "values differ: " << x.values.size() << " and " << y.values.size() << " values, first at " << first
              << "\n";
    ++differences;
  }
  return differences == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keys" && argc == 3) return Keys(argv[2]);
  if (command == "compare" && (argc == 4 || (argc == 6 && std::string(argv[4]) == "--ignore"))) {
    return Compare(argv[2], argv[3], argc == 6 ? Split(argv[5]) : std::set<std::string>{});
  }
  std::cerr << "usage: fits_tool keys FILE | fits_tool compare A B [--ignore KEY,...]\n";
  return 2;
}
