// What an application is built with: its configuration, the files it serves
// from inside the program, and its permission tables. Building it touches no
// toolkit.
#pragma once

#include <string>
#include <vector>

#include "framework/permission.h"

namespace framework {

struct Config {
  std::string identifier;    // "app.pelko.desktop": also the single-instance name
  std::string product_name;  // "pelko"
  std::string version;
};

// Files served from inside the application under the asset scheme, at
// SCHEME://HOST/PATH; their bytes are embedded in the program (GResource) at
// RESOURCE_PREFIX/PATH.
struct Asset {
  std::string path;  // "index.html"
  std::string content_type;
};
struct Assets {
  std::string scheme;
  std::string host = "localhost";
  std::string resource_prefix;
  std::vector<Asset> files;
};

// A web-process extension of the application's own: WebKit loads the modules
// in `directory` into every web process of the application's windows and
// hands each `data` (a GVariant string) when it starts. Empty directory: none.
struct WebProcessExtension {
  std::string directory;
  std::string data;
};

struct Context {
  Config config;
  Assets assets;
  WebProcessExtension web_process_extension;
  std::vector<Permission> permissions;   // the application's own permission list
  std::vector<Capability> capabilities;  // declared in the configuration
};

}  // namespace framework
