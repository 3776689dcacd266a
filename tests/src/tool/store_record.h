// Reading what the recording store stand-in wrote: one JSON line per start.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tool_test {

// The records so far.
inline std::vector<nlohmann::json> StoreRecords(const std::filesystem::path& file) {
  std::vector<nlohmann::json> records;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

// Waits (up to ten seconds) until at least `count` starts were recorded; the records then.
inline std::vector<nlohmann::json> WaitForStoreRecords(const std::filesystem::path& file,
                                                       size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<nlohmann::json> records = StoreRecords(file);
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    records = StoreRecords(file);
  }
  return records;
}

// The arguments after argv[0] of one record.
inline std::vector<std::string> Arguments(const nlohmann::json& record) {
  std::vector<std::string> args = record.at("argv").get<std::vector<std::string>>();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// The store URL of one record: the value of its switch "--pseudo-protocol", or "".
inline std::string PseudoProtocolUrl(const nlohmann::json& record) {
  const std::vector<std::string> args = Arguments(record);
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--pseudo-protocol") return args[i + 1];
  }
  return {};
}

}  // namespace tool_test
