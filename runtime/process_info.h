// Facts about this build and this process that several servers show.
#pragma once

// The build number shown by the About box, the web pages and the directory
// publisher ("10"). Computed once; safe to call from any thread.
const char* GetBuildString();

// The product's fixed names and versions.
inline constexpr const char* kProductName = "Loquorium";
inline constexpr const char* kProgramVersion = "1.4";
inline constexpr const char* kConfigVersion = "1.3";
