/*
 * Builds the names of one service in one region in three stages: a type row gives the state file,
 * archive, launch command and default directories, a region stage sets the hosts and may replace
 * those directories, and fixed file names and site hosts finish the config. Host overrides are
 * applied separately afterwards by ApplyHostOverrides, and each override that is not empty wins
 * over the selected host.
 */
#include "session/ServiceConfig.h"

#include "session/ServiceHosts.h"

#ifndef PATCH_SERVICE_TYPE
#define PATCH_SERVICE_TYPE 1
#endif
#ifndef PATCH_REGION
#define PATCH_REGION 0
#endif
#ifndef PATCH_WEB_HOST
#define PATCH_WEB_HOST ""
#endif
#ifndef PATCH_FTP_HOST
#define PATCH_FTP_HOST ""
#endif
#ifndef PATCH_SITE_HOST
#define PATCH_SITE_HOST ""
#endif

const int32_t kCompiledServiceType = PATCH_SERVICE_TYPE;
const int32_t kCompiledRegion = PATCH_REGION;

namespace {

// One service type's local files, launch command and patch directories; the region stage may later
// replace both directories.
struct ServiceRow {
  int32_t type;
  const char* stateFile;
  const char* archiveFile;
  const char* launchCommand;
  const char* webDir;
  const char* ftpDir;
};

// Type 5 has two rows: the PK service outside region 0, the AD service in it.
// Type 11 has none.
constexpr ServiceRow kPkRow = {5, "pkpatch.inf", "pkdata.dpk", "pkexe.exe 1qxv1", "/pkpatch", "/patch"};
// Shares type 5 and its directories with kPkRow but names other local files and program;
// SelectByType picks it only for region 0.
constexpr ServiceRow kAdRow = {5, "patchAD.inf", "data.dpk", "kestexeAD.exe 1qxv1", "/pkpatch", "/patch"};

constexpr ServiceRow kServiceRows[] = {
    {0, "patch.inf", "data.dpk", "kestexe.exe 1qxv1", "/patch02", "/patch"},
    {1, "dpatch.inf", "ddata.dpk", "dunexe.exe 1qxv1 1wbo1", "/dunpatch02", "/dunpatch"},
    {2, "in_dr.inf", "data.dpk", "Indoor.exe 1qxv1", "/localpatch", "/patch"},
    {3, "gpatch.inf", "gdata.dpk", "gldexe.exe 1qxv1 1jyd1", "/gldpatch", "/patch"},
    {4, "ppatch.inf", "pdata.dpk", "pvpexe.exe 1qxv1", "/ppatch", "/patch"},
    {6, "pdunpatch.inf", "pdundata.dpk", "pvpdunexe.exe 7eohorm3", "/dunppatch", "/dunpatch"},
    {7, "pkdunpatch.inf", "pkdundata.dpk", "pkdunexe.exe 1pkwbo1", "/dunpkpatch", "/dunpatch"},
    {8, "eventpatch.inf", "eventdata.dpk", "eventexe.exe 1qxv1 1fim1", "/eventpatch", "/patch"},
    {9, "patch.inf", "data.dpk", "kestexe.sp2 1qxv1", "/patch02", "/patch"},
    {10, "in_test.inf", "data.dpk", "KestTestexe.exe 1qxv1", "/localpatch", "/TestPatch"},
    {12, "in_duntest.inf", "ddata.dpk", "DunTestexe.exe 1qxv1", "/localpatch", "/DunTestPatch"},
    {13, "in_adtest.inf", "data.dpk", "ADTestexe.exe 1qxv1", "/localpatch", "/TestPatch"},
};

void ApplyRow(ServiceConfig& config, const ServiceRow& row) {
  config.stateFile = row.stateFile;
  config.archiveFile = row.archiveFile;
  config.launchCommand = row.launchCommand;
  config.webDir = row.webDir;
  config.ftpDir = row.ftpDir;
}

// Type 5 is decided by region; any other type takes the first row with that number, so a type
// without a row (11, or any unlisted value) leaves all five fields empty.
void SelectByType(ServiceConfig& config, int32_t type, int32_t region) {
  if (type == 5) {
    ApplyRow(config, region == 0 ? kAdRow : kPkRow);
    return;
  }
  for (const ServiceRow& row : kServiceRows) {
    if (row.type == type) {
      ApplyRow(config, row);
      return;
    }
  }
}

// Replaces the directories too, so the region stage overrides the type row: type 0 in region 0
// starts with webDir "/patch02" from its row and ends with "/patch".
void SetHosts(ServiceConfig& config, const char* webHost, const char* ftpHost, const char* webDir, const char* ftpDir) {
  config.webHost = webHost;
  config.ftpHost = ftpHost;
  config.webDir = webDir;
  config.ftpDir = ftpDir;
}

// Only types 0, 1, 2, 3, 5, 10, 12 and 13 get hosts here; any other type keeps its row's
// directories and ends with both hosts empty.
void SelectRegion0(ServiceConfig& config, int32_t type) {
  switch (type) {
    case 0:
    case 5:
      SetHosts(config, kRegion0WebHost, kRegion0FtpHost, "/patch", "/pub/morvane/Patch");
      break;
    case 1:
      SetHosts(config, kRegion0WebHost, kRegion0FtpHost, "/dunpatch2", "/pub/morvane/DunPatch");
      break;
    case 3:
      SetHosts(config, kRegion0WebHost, kRegion0FtpHost, "/gpatch", "/pub/morvane/gpatch");
      break;
    case 2:
      SetHosts(config, kLanTestHost, kLanTestHost, "/Patch", "/Patch");
      break;
    case 10:
    case 13:
      SetHosts(config, kLanTestHost, kLanTestHost, "/Patch", "/TestPatch");
      break;
    case 12:
      SetHosts(config, kLanTestHost, kLanTestHost, "/Patch", "/DunTestPatch");
      break;
    default:
      break;
  }
}

// Types 0, 1 and 3 get both hosts and new directories; every other type gets only the web host,
// leaving the FTP host empty and the row's directories in place.
void SelectRegion2(ServiceConfig& config, int32_t type) {
  switch (type) {
    case 0:
      SetHosts(config, kRegion2WebHost, kRegion2FirstFtpHost, "/patch30", "/patch15");
      break;
    case 1:
      SetHosts(config, kRegion2WebHost, kRegion2SecondFtpHost, "/dunpatch20", "/dunpatch");
      break;
    case 3:
      SetHosts(config, kRegion2WebHost, kRegion2FirstFtpHost, "/gldpatch", "/patch15");
      break;
    default:
      config.webHost = kRegion2WebHost;
      break;
  }
}

// Regions other than 0 and 2 are looked up in kRegionHosts; a region absent from it leaves both
// hosts empty. Region 3 alone changes a directory, and only for type 0's FTP directory.
void SelectByRegion(ServiceConfig& config, int32_t type, int32_t region) {
  if (region == 0) {
    SelectRegion0(config, type);
    return;
  }
  if (region == 2) {
    SelectRegion2(config, type);
    return;
  }
  for (const RegionHosts& hosts : kRegionHosts) {
    if (hosts.region != region) continue;
    config.webHost = hosts.webHost;
    config.ftpHost = hosts.ftpHost;
    if (region == 3 && type == 0) config.ftpDir = "/patch1";
    return;
  }
}

}  // namespace

// The region stage must follow the type stage, or the row would overwrite the region's
// directories.
ServiceConfig SelectServiceConfig(int32_t serviceType, int32_t region) {
  ServiceConfig config;
  SelectByType(config, serviceType, region);
  SelectByRegion(config, serviceType, region);
  config.allowFile = "patch_allow.txt";
  config.closedPage = "ServerClose.html";
  config.noticePage = "Dunmere.html";
  config.patchListFile = "patch2.txt";
  config.guideSiteHost = kGuideSiteHost;
  config.supportSiteHost = kSupportSiteHost;
  config.communitySiteHost = kCommunitySiteHost;
  config.homeSiteHost = kHomeSiteHost;
  return config;
}

// A non-empty site override replaces all four site hosts at once; the web and FTP overrides leave
// the directories alone.
void ApplyHostOverrides(ServiceConfig& config, const HostOverrides& overrides) {
  if (!overrides.webHost.empty()) config.webHost = overrides.webHost;
  if (!overrides.ftpHost.empty()) config.ftpHost = overrides.ftpHost;
  if (!overrides.siteHost.empty()) {
    config.guideSiteHost = overrides.siteHost;
    config.supportSiteHost = overrides.siteHost;
    config.communitySiteHost = overrides.siteHost;
    config.homeSiteHost = overrides.siteHost;
  }
}

HostOverrides CompiledHostOverrides() { return HostOverrides{PATCH_WEB_HOST, PATCH_FTP_HOST, PATCH_SITE_HOST}; }
