#pragma once

// Who the program is and how its one window looks. Compiled in; nothing here
// is read at run time.
namespace qv {

inline constexpr const char* kAppIdentifier = "me.quarvelin.vpn";
inline constexpr const char* kProductName = "Quarvelin VPN";
inline constexpr const char* kProductVersion = "0.15.20";
inline constexpr const char* kAuthor = "quarvelin";

// The page's own origin: a scheme of the shell's, never a file or network host.
inline constexpr const char* kPageScheme = "qv";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageOrigin = "qv://app";
inline constexpr const char* kPageEntry = "qv://app/index.html";

// Inner size of the window in logical pixels.
inline constexpr int kWindowWidth = 960;
inline constexpr int kWindowHeight = 620;
inline constexpr int kWindowMinWidth = 860;
inline constexpr int kWindowMinHeight = 600;

// The colour the page paints behind everything, #16141C: the window and the
// web view show it from their first frame, so nothing light flashes first.
inline constexpr unsigned char kPageBackgroundRed = 0x16;
inline constexpr unsigned char kPageBackgroundGreen = 0x14;
inline constexpr unsigned char kPageBackgroundBlue = 0x1C;

// Host of the country flags the location list shows.
inline constexpr const char* kFlagImageHost = "https://flagcdn.com";

// The only command-line argument the program knows.
inline constexpr const char* kUninstallCleanupArg = "--uninstall-cleanup";

}  // namespace qv
