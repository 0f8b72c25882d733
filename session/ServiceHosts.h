#pragma once

// Host names of every service region: deployment data, kept in this one
// table. The names sit under the reserved ".invalid" domain, so a build that
// was not given real hosts (PATCH_WEB_HOST, PATCH_FTP_HOST, PATCH_SITE_HOST)
// can never reach a machine by accident. A host may carry ":port".

// Regions 0 and 2 serve several services from a choice of hosts.
inline constexpr const char* kRegion0WebHost = "web.region0.patch.invalid";
inline constexpr const char* kRegion0FtpHost = "ftp.region0.patch.invalid";
inline constexpr const char* kRegion2WebHost = "web.region2.patch.invalid";
inline constexpr const char* kRegion2FirstFtpHost = "ftp1.region2.patch.invalid";
inline constexpr const char* kRegion2SecondFtpHost = "ftp2.region2.patch.invalid";
// One machine of the publisher's LAN serves both as web and as FTP host.
inline constexpr const char* kLanTestHost = "lan-test.patch.invalid";

// Regions 1, 3 to 11 and 13 each have one web and one FTP patch host.
struct RegionHosts {
  int region;
  const char* webHost;
  const char* ftpHost;
};

inline constexpr RegionHosts kRegionHosts[] = {
    {1, "web.region1.patch.invalid", "ftp.region1.patch.invalid"},
    {3, "web.region3.patch.invalid", "ftp.region3.patch.invalid"},
    {4, "web.region4.patch.invalid", "ftp.region4.patch.invalid"},
    {5, "web.region5.patch.invalid", "ftp.region5.patch.invalid"},
    {6, "web.region6.patch.invalid", "ftp.region6.patch.invalid"},
    {7, "web.region7.patch.invalid", "ftp.region7.patch.invalid"},
    {8, "web.region8.patch.invalid", "ftp.region8.patch.invalid"},
    {9, "web.region9.patch.invalid", "ftp.region9.patch.invalid"},
    {10, "web.region10.patch.invalid", "ftp.region10.patch.invalid"},
    {11, "web.region11.patch.invalid", "ftp.region11.patch.invalid"},
    {13, "web.region13.patch.invalid", "ftp.region13.patch.invalid"},
};

// The game's web sites. The home site also serves the notice pages.
inline constexpr const char* kGuideSiteHost = "guide.site.invalid";
inline constexpr const char* kSupportSiteHost = "support.site.invalid";
inline constexpr const char* kCommunitySiteHost = "community.site.invalid";
inline constexpr const char* kHomeSiteHost = "home.site.invalid";
