// Build step: fails the build when APP_BASE_URL is not an absolute URL of a
// web server. Every rule of the shell compares addresses with the base URL's
// origin, so an address without one ("localhost:5173" parses as the scheme
// "localhost") would build a shell that allows nothing.
#include <cstdio>

#include "lib/url/url.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelko-check-base-url URL\n");
    return 2;
  }
  auto base = url::Url::parse(argv[1]);
  const char* problem = nullptr;
  if (!base) {
    problem = "is not an absolute URL";
  } else if (base->scheme() != "http" && base->scheme() != "https") {
    problem = "is not an http or https address";
  }
  if (problem) {
    std::fprintf(stderr, "APP_BASE_URL \"%s\" %s; set it like -DAPP_BASE_URL=http://host:port\n",
                 argv[1], problem);
    return 1;
  }
  return 0;
}
