// The session's hand-typed tables (service rows, region rows, message texts)
// compared cell by cell with the design tables file they were copied from.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/MessageId.h"
#include "resources/strings/StringTable.h"
#include "session/MessageCatalog.h"
#include "session/ServiceConfig.h"
#include "session/ServiceHosts.h"
#include "session/WebLinks.h"
#include "tests/support/DesignTables.h"

namespace {

namespace dt = design_tables;

#define SKIP_WITHOUT_DESIGN_TABLES() \
  if (!dt::Text()) GTEST_SKIP() << "design tables file absent: " << dt::Path()

// Every type the selection knows, and a few it does not.
const std::vector<int32_t> kAllTypes = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 100};

// Numbers listed in a cell such as "0, 5" or "10, 13"; words are ignored.
std::vector<int32_t> NumbersIn(const std::string& cell) {
  std::vector<int32_t> numbers;
  size_t at = 0;
  while ((at = cell.find_first_of("0123456789", at)) != std::string::npos) {
    size_t end = 0;
    numbers.push_back(std::stoi(cell.substr(at), &end));
    at += end;
  }
  return numbers;
}

// A cell of a service row: a quoted text, or "–" for a field left empty.
std::string TextCell(const std::string& cell) {
  if (cell == "–") return "";
  auto text = dt::Unquote(cell);
  EXPECT_TRUE(text) << "unexpected cell " << cell;
  return text.value_or("?");
}

// Stage 1 rows: type -> state file, archive, launch command, web dir, FTP dir.
// "5, region ≠ 0" and "5, region 0" are kept apart as types 5 and -5.
std::map<int32_t, std::vector<std::string>> ServiceRows(const std::string& section) {
  const dt::Table table = dt::FindTable(section, "Type", 7);
  std::map<int32_t, std::vector<std::string>> rows;
  for (size_t r = 1; r < table.size(); ++r) {
    const std::string& type = table[r][0];
    int32_t key = NumbersIn(type).at(0);
    if (type.find("region 0") != std::string::npos) key = -key;
    std::vector<std::string>& row = rows[key];
    for (size_t c = 2; c < 7; ++c) row.push_back(TextCell(table[r][c]));
  }
  return rows;
}

TEST(SessionTables, ServiceRowsAgreeWithTheDesignTables) {
  SKIP_WITHOUT_DESIGN_TABLES();
  const auto rows = ServiceRows(dt::Section("Service configuration table"));
  ASSERT_EQ(rows.size(), 15u) << "service table not found whole";
  for (const auto& [key, row] : rows) {
    const int32_t type = key < 0 ? -key : key;
    // Region 12 sets nothing in the second stage, so every stage-1 cell shows;
    // the AD row exists only in region 0, whose second stage replaces its
    // directories (those are checked with the region rows).
    const int32_t region = key < 0 ? 0 : 12;
    const ServiceConfig config = SelectServiceConfig(type, region);
    SCOPED_TRACE("type " + std::to_string(type) + ", region " + std::to_string(region));
    EXPECT_EQ(config.stateFile, row[0]);
    EXPECT_EQ(config.archiveFile, row[1]);
    EXPECT_EQ(config.launchCommand, row[2]);
    if (key >= 0) {
      EXPECT_EQ(config.webDir, row[3]);
      EXPECT_EQ(config.ftpDir, row[4]);
    }
  }
  // Types the table does not list set nothing in the first stage.
  for (int32_t type : {-1, 14, 100}) {
    const ServiceConfig config = SelectServiceConfig(type, 12);
    EXPECT_EQ(config.stateFile + config.archiveFile + config.launchCommand + config.webDir + config.ftpDir, "") << type;
  }
}

TEST(SessionTables, RegionRowsAgreeWithTheDesignTables) {
  SKIP_WITHOUT_DESIGN_TABLES();
  const std::string section = dt::Section("Service configuration table");
  const auto serviceRows = ServiceRows(section);
  const dt::Table table = dt::FindTable(section, "Region", 6);
  ASSERT_EQ(table.size(), 14u) << "region table not found whole";
  const std::map<std::string, std::string> hostRoles = {{"region-0 web patch host", kRegion0WebHost},
                                                        {"region-0 FTP patch host", kRegion0FtpHost},
                                                        {"LAN test host", kLanTestHost},
                                                        {"region-2 web patch host", kRegion2WebHost},
                                                        {"first region-2 FTP patch host", kRegion2FirstFtpHost},
                                                        {"second region-2 FTP patch host", kRegion2SecondFtpHost},
                                                        {"region-3 web patch host", kRegionHosts[1].webHost},
                                                        {"region-3 FTP patch host", kRegionHosts[1].ftpHost},
                                                        {"not set", ""}};
  ASSERT_EQ(kRegionHosts[1].region, 3);

  for (size_t r = 1; r < table.size(); ++r) {
    const std::vector<std::string>& row = table[r];
    // Regions of the row: "12, and any region outside 0..13" stands for 12
    // and a few outside.
    std::vector<int32_t> regions = {NumbersIn(row[0]).at(0)};
    if (row[0].find("outside") != std::string::npos) regions.insert(regions.end(), {-1, 14, 1000});
    // Types of the row: listed numbers, "any", or "any other" than those of
    // the region's earlier rows.
    std::vector<int32_t> types;
    if (row[1].rfind("any", 0) == 0) {
      for (int32_t type : kAllTypes) {
        bool listed = false;
        for (size_t earlier = 1; earlier < r && row[1] == "any other"; ++earlier)
          if (table[earlier][0] == row[0])
            for (int32_t t : NumbersIn(table[earlier][1])) listed |= t == type;
        if (!listed) types.push_back(type);
      }
    } else {
      types = NumbersIn(row[1]);
    }
    ASSERT_FALSE(types.empty()) << row[1];
    for (int32_t region : regions) {
      for (int32_t type : types) {
        SCOPED_TRACE("region " + std::to_string(region) + ", type " + std::to_string(type));
        const ServiceConfig config = SelectServiceConfig(type, region);
        ASSERT_TRUE(hostRoles.count(row[2]) && hostRoles.count(row[3])) << row[2] << " / " << row[3];
        EXPECT_EQ(config.webHost, hostRoles.at(row[2]));
        EXPECT_EQ(config.ftpHost, hostRoles.at(row[3]));
        // "unchanged" keeps what the service row set (nothing for unlisted
        // types).
        const int32_t key = type == 5 && region == 0 ? -5 : type;
        const auto service = serviceRows.find(key);
        const std::string stageOneWebDir = service != serviceRows.end() ? service->second[3] : "";
        const std::string stageOneFtpDir = service != serviceRows.end() ? service->second[4] : "";
        EXPECT_EQ(config.webDir, row[4] == "unchanged" ? stageOneWebDir : TextCell(row[4]));
        EXPECT_EQ(config.ftpDir, row[5] == "unchanged" ? stageOneFtpDir : TextCell(row[5]));
      }
    }
  }
}

// The fields that every row gets, from the field table's "always" texts.
TEST(SessionTables, FixedNamesAgreeWithTheDesignTables) {
  SKIP_WITHOUT_DESIGN_TABLES();
  const dt::Table fields = dt::FindTable(dt::Section("Service configuration table"), "Field", 3);
  std::map<std::string, std::string> always;
  for (size_t r = 1; r < fields.size(); ++r) {
    const std::string& meaning = fields[r][1];
    const size_t at = meaning.find("always \"");
    if (at == std::string::npos) continue;
    const size_t end = meaning.find('"', at + 8);
    always[fields[r][0]] = meaning.substr(at + 8, end - at - 8);
  }
  ASSERT_EQ(always.size(), 4u);
  for (int32_t type : kAllTypes) {
    for (int32_t region : {0, 2, 3, 12}) {
      const ServiceConfig config = SelectServiceConfig(type, region);
      EXPECT_EQ(config.allowFile, always.at("`allowFile`"));
      EXPECT_EQ(config.closedPage, always.at("`closedPage`"));
      EXPECT_EQ(config.noticePage, always.at("`noticePage`"));
      EXPECT_EQ(config.patchListFile, always.at("`patchListFile`"));
    }
  }
}

// The four web pages: command id, host role and path of every row.
TEST(SessionTables, WebPagesAgreeWithTheDesignTables) {
  SKIP_WITHOUT_DESIGN_TABLES();
  const dt::Table table = dt::FindTable(dt::Section("Game launch and web links"), "Command id", 4);
  ASSERT_EQ(table.size(), 5u) << "web page table not found whole";
  ServiceConfig config = SelectServiceConfig(1, 0);
  config.guideSiteHost = "guide.test";
  config.supportSiteHost = "support.test";
  config.communitySiteHost = "community.test";
  config.homeSiteHost = "home.test";
  const std::map<std::string, std::string> hostRoles = {{"guide site host", config.guideSiteHost},
                                                        {"support site host", config.supportSiteHost},
                                                        {"community site host", config.communitySiteHost},
                                                        {"home site host", config.homeSiteHost}};
  for (size_t r = 1; r < table.size(); ++r) {
    const std::vector<std::string>& row = table[r];
    SCOPED_TRACE(row[1]);
    ASSERT_TRUE(hostRoles.count(row[2])) << row[2];
    const std::string path = row[3].rfind("none", 0) == 0 ? "" : TextCell(row[3]);
    const auto page = static_cast<WebPage>(std::stoi(row[0]));
    EXPECT_EQ(WebPageUrl(config, page), "http://" + hostRoles.at(row[2]) + path);
  }
}

// Every id of the message table with its text, through the string table and
// the catalog; every id the table does not list is missing from both.
TEST(SessionTables, MessageTextsAgreeWithTheDesignTables) {
  SKIP_WITHOUT_DESIGN_TABLES();
  const dt::Table table = dt::FindTable(dt::Section("Message catalog and status reporting"), "Id", 3);
  ASSERT_EQ(table.size(), 29u) << "message table not found whole";
  std::map<uint32_t, std::string> texts;
  for (size_t r = 1; r < table.size(); ++r) {
    auto text = dt::Unquote(table[r][1]);
    ASSERT_TRUE(text) << table[r][1];
    texts[static_cast<uint32_t>(std::stoul(table[r][0]))] = *text;
  }
  MessageCatalog catalog;
  for (uint32_t id = 0; id <= 64; ++id) {
    char buffer[256];
    const size_t length = LoadTableString(id, buffer, sizeof buffer);
    const auto listed = texts.find(id);
    // The transfer notices, the signed manifest's messages and the notice
    // pane's caption come after the design's table.
    if ((id >= static_cast<uint32_t>(MessageId::kManifestNotFetched) &&
         id <= static_cast<uint32_t>(MessageId::kManifestCaption)) ||
        id == static_cast<uint32_t>(MessageId::kResuming) ||
        id == static_cast<uint32_t>(MessageId::kWaitingForServer) ||
        id == static_cast<uint32_t>(MessageId::kNoticeCaption)) {
      EXPECT_GT(length, 0u) << "id " << id;
      continue;
    }
    if (listed == texts.end()) {
      EXPECT_EQ(length, 0u) << "id " << id << " is not in the table";
      EXPECT_STREQ(catalog.Get(id), "No MSG") << id;
      continue;
    }
    EXPECT_EQ(std::string(buffer, length), listed->second) << "id " << id;
    EXPECT_EQ(catalog.Get(id), listed->second) << "id " << id;
  }
}

}  // namespace
