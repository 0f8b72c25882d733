#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Files of a directory tree by their path below its root ('/' between levels),
// for writing fixtures and comparing what dpk extracted.
using FileTree = std::map<std::string, std::string>;

void writeTree(const std::filesystem::path& root, const FileTree& files);
FileTree readTree(const std::filesystem::path& root);

// `dpk info --json` of `archive`, parsed; fails the test when dpk does.
nlohmann::json infoJson(const std::filesystem::path& scratch, const std::filesystem::path& archive);

// The entry names of an info document, as bytes.
std::vector<std::string> entryNames(const nlohmann::json& info);
