// Build step: fails the build when APP_BASE_URL is not an absolute URL.
#include <cstdio>

#include "lib/url/url.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelko-check-base-url URL\n");
    return 2;
  }
  if (!url::Url::parse(argv[1])) {
    std::fprintf(stderr,
                 "APP_BASE_URL \"%s\" is not an absolute URL; set it with "
                 "-DAPP_BASE_URL=http://host:port\n",
                 argv[1]);
    return 1;
  }
  return 0;
}
