#pragma once

#include <cstdint>
#include <string>

// Every name the patch pass needs for one game service in one region. A field
// that the selected row does not set is empty. Filled once when the session is
// constructed and constant afterwards.
struct ServiceConfig {
  std::string stateFile;      // local patch state file (current directory)
  std::string archiveFile;    // main resource archive (current directory)
  std::string launchCommand;  // program name and launch tokens, split at spaces
  std::string webHost;        // host[:port] of the web patch folder
  std::string webDir;         // directory of the web patch folder, leading '/'
  std::string ftpHost;        // host[:port] of the FTP patch directory
  std::string ftpDir;
  std::string allowFile;      // always "patch_allow.txt"
  std::string closedPage;     // always "ServerClose.html"
  std::string noticePage;     // always "Dunmere.html"
  std::string patchListFile;  // always "patch2.txt"
  // The game's web sites (not region dependent); the home site also serves
  // the notice pages.
  std::string guideSiteHost;
  std::string supportSiteHost;
  std::string communitySiteHost;
  std::string homeSiteHost;
};

// Host names that replace the selected ones, each when not empty: the web
// patch host, the FTP patch host, and all four site hosts.
struct HostOverrides {
  std::string webHost;
  std::string ftpHost;
  std::string siteHost;
};

// The service type and region compiled into this build (PATCH_SERVICE_TYPE,
// PATCH_REGION).
extern const int32_t kCompiledServiceType;
extern const int32_t kCompiledRegion;

// Selects the configuration of one service type in one region from the
// built-in table, in three stages (type, then region, then the fixed file
// names). Any pair of integers is accepted; unknown ones leave fields empty.
ServiceConfig SelectServiceConfig(int32_t serviceType, int32_t region);

// Replaces the hosts named by `overrides` (empty fields change nothing).
void ApplyHostOverrides(ServiceConfig& config, const HostOverrides& overrides);

// The overrides given to this build (PATCH_WEB_HOST, PATCH_FTP_HOST,
// PATCH_SITE_HOST); all empty by default.
HostOverrides CompiledHostOverrides();
