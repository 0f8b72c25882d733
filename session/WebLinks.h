#pragma once

#include <string>

struct ServiceConfig;

// The four pages of the game's web sites that the front ends open in a
// browser. The values are the command ids of the window's buttons.
enum class WebPage { Beginner = 0, Support = 1, GMs = 2, Home = 7 };

// "http://" + site host + fixed path; the home page is the bare root address
// of the home site host, with no trailing path.
std::string WebPageUrl(const ServiceConfig& config, WebPage page);

// The address of a notice page: "http://" + home site host + "/gamenotice/" +
// page.
std::string NoticeUrl(const ServiceConfig& config, const std::string& page);
