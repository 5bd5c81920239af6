#pragma once
#include <string_view>

namespace marlow::profiles {

// The public web hosts of the sites the assistant knows by name, in lower case: the one host table
// of the allowlist, the shipped per-site defaults, the engine's site classes and the context
// readers. No other file spells a host, so a site that moves is changed here.
namespace WebHosts {

inline constexpr std::string_view slackWeb = "app.slack.com";
inline constexpr std::string_view outlookOffice = "outlook.office.com";     // organisational accounts
inline constexpr std::string_view outlookOffice365 = "outlook.office365.com";  // Office 365
inline constexpr std::string_view outlookLive = "outlook.live.com";         // consumer accounts
inline constexpr std::string_view notion = "notion.so";
inline constexpr std::string_view notionSite = "notion.site";
inline constexpr std::string_view linkedIn = "linkedin.com";
inline constexpr std::string_view googleDocs = "docs.google.com";
inline constexpr std::string_view gmail = "mail.google.com";
inline constexpr std::string_view yahooMail = "mail.yahoo.com";
inline constexpr std::string_view reddit = "reddit.com";
inline constexpr std::string_view x = "x.com";
inline constexpr std::string_view facebook = "facebook.com";
inline constexpr std::string_view messenger = "messenger.com";
inline constexpr std::string_view productHunt = "producthunt.com";

// The Google Docs host without its last label, as it shows in browser window titles.
inline constexpr std::string_view googleDocsTitleWord = "docs.google";

}  // namespace WebHosts

}  // namespace marlow::profiles
