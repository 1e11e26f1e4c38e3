// One HTTPS exchange with the catalog server.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct httpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // full address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent only for POST
  // false: the reply body is read as it arrives and thrown away (the
  // connection stays usable), so a reply of any size costs no memory.
  bool keepReplyBody = true;
};

struct httpReply {
  long status = 0;     // 0 when no status line arrived
  std::string body;   // empty when the request did not keep it
  std::string error;  // transport error; may be set with a status when the body broke off
};

// The real transport (libcurl). One handle for the run, so requests share a connection.
httpReply httpsSendReal(const httpRequest& request);
// Releases the shared handle.
void httpsShutdown();
extern httpReply (*httpsSend)(const httpRequest& request);
