// kosound-studio's web files (tools/studio/web/: the page, its stylesheet and
// its script's modules in js/), built into the program: served from this
// table only, never from the file system.
#pragma once

#include <string_view>

namespace kosound::studio {

struct WebFile {
  const char* path;  // "/", "/studio.css", "/js/main.js", "/chart.js"
  const char* type;  // its Content-Type
  std::string_view body;
  bool needsToken;  // the page itself: opened only with this run's token
};

// The file served at path ("/index.html" is "/"), or none.
const WebFile* webFile(std::string_view path);

}  // namespace kosound::studio
