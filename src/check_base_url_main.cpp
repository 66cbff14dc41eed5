// Build step: fails the build when APP_BASE_URL is not an absolute URL of a
// web server. Every rule of the shell compares addresses with the base URL's
// origin, so an address without one ("localhost:5173" parses as the scheme
// "localhost") would build a shell that allows nothing.
//
// Without an argument it checks the value compiled into the program (the
// generated pelko/config.h), so the value checked is the value used; with one
// it checks that text.
#include <cstdio>

#include "lib/url/url.h"
#include "pelko/config.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: pelko-check-base-url [URL]\n");
    return 2;
  }
  const char* text = argc == 2 ? argv[1] : pelko::config::kAppBaseUrl;
  auto base = url::Url::parse(text);
  const char* problem = nullptr;
  if (!base) {
    problem = "is not an absolute URL";
  } else if (base->scheme() != "http" && base->scheme() != "https") {
    problem = "is not an http or https address";
  }
  if (problem) {
    std::fprintf(stderr, "APP_BASE_URL \"%s\" %s; set it like -DAPP_BASE_URL=http://host:port\n",
                 text, problem);
    return 1;
  }
  return 0;
}
