/*
 * Builds the plain-http addresses of the game's web pages and notice pages from the host names in
 * the service configuration.
 */
#include "session/WebLinks.h"

#include "session/ServiceConfig.h"

std::string WebPageUrl(const ServiceConfig& config, WebPage page) {
  switch (page) {
    case WebPage::Beginner:
      return "http://" + config.guideSiteHost + "/StartAbout.asp";
    case WebPage::Support:
      return "http://" + config.supportSiteHost + "/index_support.asp";
    case WebPage::GMs:
      return "http://" + config.communitySiteHost + "/gmaction.asp?mCode=5";
    case WebPage::Home:
      return "http://" + config.homeSiteHost;
  }
  // This is reached only for a value outside the four enumerators, which gets an empty address.
  return {};
}

std::string NoticeUrl(const ServiceConfig& config, const std::string& page) {
  return "http://" + config.homeSiteHost + "/gamenotice/" + page;
}
