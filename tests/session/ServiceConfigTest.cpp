/*
 * Checks SelectServiceConfig, which maps a service type and a region number to file names, a
 * launch command, web and FTP hosts, and directories. The type sets the names and first
 * directories; the region then sets the hosts and may replace the directories. Table-driven cases
 * compare every field. A full sweep checks the fixed names and each region's distinct hosts.
 * Further tests cover ApplyHostOverrides, which swaps in only the hosts it is given, and the URLs
 * that WebPageUrl and NoticeUrl build from the site hosts.
 */
#include "session/ServiceConfig.h"

#include <gtest/gtest.h>

#include <set>

#include "session/ServiceHosts.h"
#include "session/WebLinks.h"

namespace {

// One expected row: the two inputs, then the seven fields SelectServiceConfig should produce, in
// the order the loop below unpacks them.
struct Expected {
  int type;
  int region;
  const char* stateFile;
  const char* archiveFile;
  const char* launchCommand;
  const char* webHost;
  const char* webDir;
  const char* ftpHost;
  const char* ftpDir;
};

// Looks up a region's web or FTP host in kRegionHosts. It returns "" for a region the table lacks,
// which is also what the configuration holds for a region with no hosts.
const char* Region(int region, bool web) {
  for (const RegionHosts& hosts : kRegionHosts) {
    if (hosts.region == region) return web ? hosts.webHost : hosts.ftpHost;
  }
  return "";
}

TEST(ServiceConfig, SelectsEachServiceAndRegion) {
  // Some rows differ only by region. Type 0 gets "/patch02" and "/patch" in regions 12, 14 and -1,
  // but "/patch02" and "/patch1" in region 3, and "/patch30" and "/patch15" in region 2.
  const Expected cases[] = {
      // This build: the test-server service in region 0.
      {1, 0, "dpatch.inf", "ddata.dpk", "dunexe.exe 1qxv1 1wbo1", kRegion0WebHost, "/dunpatch2", kRegion0FtpHost,
       "/pub/morvane/DunPatch"},
      {0, 0, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", kRegion0WebHost, "/patch", kRegion0FtpHost,
       "/pub/morvane/Patch"},
      {3, 0, "gpatch.inf", "gdata.dpk", "gldexe.exe 1qxv1 1jyd1", kRegion0WebHost, "/gpatch", kRegion0FtpHost,
       "/pub/morvane/gpatch"},
      // Type 5 depends on the region twice: AD names and region-0 directories.
      {5, 0, "patchAD.inf", "data.dpk", "kestexeAD.exe 1qxv1", kRegion0WebHost, "/patch", kRegion0FtpHost,
       "/pub/morvane/Patch"},
      {5, 4, "pkpatch.inf", "pkdata.dpk", "pkexe.exe 1qxv1", Region(4, true), "/pkpatch", Region(4, false), "/patch"},
      // Region 0 gives type 4 no hosts at all.
      {4, 0, "ppatch.inf", "pdata.dpk", "pvpexe.exe 1qxv1", "", "/ppatch", "", "/patch"},
      {6, 0, "pdunpatch.inf", "pdundata.dpk", "pvpdunexe.exe 7eohorm3", "", "/dunppatch", "", "/dunpatch"},
      {2, 0, "in_dr.inf", "data.dpk", "Indoor.exe 1qxv1", kLanTestHost, "/Patch", kLanTestHost, "/Patch"},
      {10, 0, "in_test.inf", "data.dpk", "KestTestexe.exe 1qxv1", kLanTestHost, "/Patch", kLanTestHost, "/TestPatch"},
      {13, 0, "in_adtest.inf", "data.dpk", "ADTestexe.exe 1qxv1", kLanTestHost, "/Patch", kLanTestHost, "/TestPatch"},
      {12, 0, "in_duntest.inf", "ddata.dpk", "DunTestexe.exe 1qxv1", kLanTestHost, "/Patch", kLanTestHost,
       "/DunTestPatch"},
      // Region 2 picks one of two FTP hosts, or none.
      {0, 2, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", kRegion2WebHost, "/patch30", kRegion2FirstFtpHost,
       "/patch15"},
      {1, 2, "dpatch.inf", "ddata.dpk", "dunexe.exe 1qxv1 1wbo1", kRegion2WebHost, "/dunpatch20", kRegion2SecondFtpHost,
       "/dunpatch"},
      {3, 2, "gpatch.inf", "gdata.dpk", "gldexe.exe 1qxv1 1jyd1", kRegion2WebHost, "/gldpatch", kRegion2FirstFtpHost,
       "/patch15"},
      {8, 2, "eventpatch.inf", "eventdata.dpk", "eventexe.exe 1qxv1 1fim1", kRegion2WebHost, "/eventpatch", "",
       "/patch"},
      // Region 3 changes the FTP directory of type 0 only.
      {0, 3, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", Region(3, true), "/patch02", Region(3, false), "/patch1"},
      {1, 3, "dpatch.inf", "ddata.dpk", "dunexe.exe 1qxv1 1wbo1", Region(3, true), "/dunpatch02", Region(3, false),
       "/dunpatch"},
      {7, 13, "pkdunpatch.inf", "pkdundata.dpk", "pkdunexe.exe 1pkwbo1", Region(13, true), "/dunpkpatch",
       Region(13, false), "/dunpatch"},
      {9, 1, "patch.inf", "data.dpk", "kestexe.sp2 1qxv1", Region(1, true), "/patch02", Region(1, false), "/patch"},
      // Type 11 and unknown types set no names; the region still sets hosts.
      {11, 1, "", "", "", Region(1, true), "", Region(1, false), ""},
      {14, 5, "", "", "", Region(5, true), "", Region(5, false), ""},
      {-1, 0, "", "", "", "", "", "", ""},
      {11, 0, "", "", "", "", "", "", ""},
      // Region 12 and regions outside 0..13 set no hosts.
      {1, 12, "dpatch.inf", "ddata.dpk", "dunexe.exe 1qxv1 1wbo1", "", "/dunpatch02", "", "/dunpatch"},
      {0, 14, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", "", "/patch02", "", "/patch"},
      {0, -1, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", "", "/patch02", "", "/patch"},
  };
  // The structured binding takes the nine Expected members in declaration order, so the field
  // order of the struct and the binding must match.
  for (const auto& [type, region, stateFile, archiveFile, launchCommand, webHost, webDir, ftpHost, ftpDir] : cases) {
    // The trace attaches the type and region to any failure inside the loop, because a single row
    // can fail on several fields.
    SCOPED_TRACE(testing::Message() << "type " << type << " region " << region);
    ServiceConfig config = SelectServiceConfig(type, region);
    EXPECT_EQ(config.stateFile, stateFile);
    EXPECT_EQ(config.archiveFile, archiveFile);
    EXPECT_EQ(config.launchCommand, launchCommand);
    EXPECT_EQ(config.webHost, webHost);
    EXPECT_EQ(config.webDir, webDir);
    EXPECT_EQ(config.ftpHost, ftpHost);
    EXPECT_EQ(config.ftpDir, ftpDir);
  }
}

TEST(ServiceConfig, EveryRowGetsTheFixedNamesAndDistinctRegionHosts) {
  std::set<std::string> webHosts;
  // The sweep runs from -2 to 15 on both axes, wider than any type or region the cases use, so
  // unknown values are checked too.
  for (int type = -2; type <= 15; ++type) {
    for (int region = -2; region <= 15; ++region) {
      SCOPED_TRACE(testing::Message() << "type " << type << " region " << region);
      ServiceConfig config = SelectServiceConfig(type, region);
      // These four names do not depend on type or region, not even for unknown types that set no
      // other names.
      EXPECT_EQ(config.allowFile, "patch_allow.txt");
      EXPECT_EQ(config.closedPage, "ServerClose.html");
      EXPECT_EQ(config.noticePage, "Dunmere.html");
      EXPECT_EQ(config.patchListFile, "patch2.txt");
      // Regions 1, 3 through 11, and 13 are the eleven that take their hosts from kRegionHosts.
      // Regions 0 and 2 use the named constants instead, and the rest get none.
      bool ownHosts = region == 1 || (region >= 3 && region <= 11) || region == 13;
      if (ownHosts) {
        EXPECT_EQ(config.webHost, Region(region, true));
        EXPECT_EQ(config.ftpHost, Region(region, false));
        webHosts.insert(config.webHost);
      }
      // No host of the built-in table can resolve.
      for (const std::string* host : {&config.webHost, &config.ftpHost, &config.homeSiteHost}) {
        if (!host->empty()) {
          EXPECT_TRUE(host->ends_with(".invalid")) << *host;
        }
      }
    }
  }
  // Eleven regions give eleven distinct web hosts, so no two of those regions share one.
  EXPECT_EQ(webHosts.size(), 11u);
}

TEST(ServiceConfig, HostOverridesReplaceOnlyWhatTheyName) {
  ServiceConfig config = SelectServiceConfig(1, 0);
  // Empty override fields leave the selected hosts and the guide site host as they were.
  ApplyHostOverrides(config, HostOverrides{"", "", ""});
  EXPECT_EQ(config.webHost, kRegion0WebHost);
  EXPECT_EQ(config.ftpHost, kRegion0FtpHost);
  EXPECT_EQ(config.guideSiteHost, kGuideSiteHost);

  // A web-only override changes the web host and leaves the FTP host from the region.
  ApplyHostOverrides(config, HostOverrides{"127.0.0.1:8080", "", ""});
  EXPECT_EQ(config.webHost, "127.0.0.1:8080");
  EXPECT_EQ(config.ftpHost, kRegion0FtpHost);

  ApplyHostOverrides(config, HostOverrides{"", "127.0.0.1:2121", "site.test:81"});
  EXPECT_EQ(config.webHost, "127.0.0.1:8080");
  EXPECT_EQ(config.ftpHost, "127.0.0.1:2121");
  for (const std::string& host :
       {config.guideSiteHost, config.supportSiteHost, config.communitySiteHost, config.homeSiteHost}) {
    EXPECT_EQ(host, "site.test:81");
  }
  // A service without hosts in its region gets them from the overrides too.
  ServiceConfig bare = SelectServiceConfig(4, 0);
  // Type 4 in region 0 starts with empty hosts, and the overrides fill them as they would replace
  // real ones.
  ApplyHostOverrides(bare, HostOverrides{"w", "f", ""});
  EXPECT_EQ(bare.webHost, "w");
  EXPECT_EQ(bare.ftpHost, "f");
}

TEST(WebLinks, PagesAndNoticesUseTheSiteHosts) {
  ServiceConfig config = SelectServiceConfig(1, 0);
  ApplyHostOverrides(config, HostOverrides{"", "", "sites.test"});
  EXPECT_EQ(WebPageUrl(config, WebPage::Beginner), "http://sites.test/StartAbout.asp");
  EXPECT_EQ(WebPageUrl(config, WebPage::Support), "http://sites.test/index_support.asp");
  EXPECT_EQ(WebPageUrl(config, WebPage::GMs), "http://sites.test/gmaction.asp?mCode=5");
  EXPECT_EQ(WebPageUrl(config, WebPage::Home), "http://sites.test");  // bare root, no slash
  // Notice pages go under "/gamenotice/" on the home site host, using the page names fixed in
  // every config.
  EXPECT_EQ(NoticeUrl(config, config.closedPage), "http://sites.test/gamenotice/ServerClose.html");
  EXPECT_EQ(NoticeUrl(config, config.noticePage), "http://sites.test/gamenotice/Dunmere.html");
}

}  // namespace
