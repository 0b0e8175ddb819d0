#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::bridge {

// What domestic routing needs from the built-in data sets: the directory holding a verified copy
// of the domain-list file "iran.dat" (the engine's asset directory), the domestic address blocks in
// list order, and the coded reason when either is unusable ("IRAN_ROUTING_DATA_INVALID",
// "IRAN_ROUTING_DATA_UNAVAILABLE").
struct IranRoutingData {
  std::string assetDirectory;
  std::vector<std::string> addressEntries;
  std::optional<std::string> error;
};

// Computed once per process from the built-in data and the user's cache folder; concurrent first
// callers wait for the one computation, later calls return the first result, failures included.
const IranRoutingData& iranRoutingData();

// The address list split on white space, or none unless it holds 1500 to 3000 entries.
std::optional<std::vector<std::string>> iranAddressEntries(std::string_view text);

// Everything iranRoutingData() works from, so that tests can supply their own.
struct IranRoutingSources {
  std::span<const std::byte> domainList;
  std::string_view expectedDigest;  // SHA-256 of domainList, lower-case hexadecimal
  std::string_view addressText;
  std::optional<std::filesystem::path> cacheFolder;  // the user's cache folder, if any
};

// One uncached run: verifies the data, then makes sure that <cacheFolder>/Zelmor/routing/<digest>/
// iran.dat holds exactly the domain list (written through a temporary file and a rename, so
// that no reader ever sees part of it). An existing correct file is left untouched.
IranRoutingData computeIranRoutingData(const IranRoutingSources& sources);

}  // namespace zelmor::bridge
