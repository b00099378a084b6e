#pragma once
// The seeds of the fuzz targets, made from the command table (Seeds.cpp).

#include <map>
#include <string>

#include "support/StandIns.h"

namespace ccdlink::fuzz {

/// Name under the corpus folder ("client/call-GetStatus", "receiver/request-12") -> bytes.
using Corpus = std::map<std::string, test::Bytes>;

/// Every seed of every target.
Corpus Seeds();

}  // namespace ccdlink::fuzz
