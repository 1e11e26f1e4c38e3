// HTTPS requests to the catalog through libcurl (static, HTTP/HTTPS only).
//
// One easy handle serves the whole run, so every request reuses the kept-alive
// connection that the previous one left in the handle's connection cache.
// curl_easy_reset between requests clears the options but keeps that cache.
//
// Every request goes out at most once. libcurl quietly sends a request again
// on a new connection when a reused one turns out closed before any reply
// byte; the server may well have acted on the first copy (a sign-in code
// spent, an address book half rewritten). Once a request has gone out, no new
// connection may be opened and no second send may start (see onOpenSocket and
// onReady), so such a request fails with the error of the dropped connection.

#include "catalog/transport.h"

#include <curl/curl.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "catalog/url_mask.h"
#include "process/library_memory.h"
#include "process/secure_memory.h"
#include "process/text.h"

namespace {

using steadyClock = std::chrono::steady_clock;

// Opening a connection (name lookup, TCP, a proxy's CONNECT) may take 30 s and
// the TLS handshake 10 s on its own. libcurl has only one limit for both
// (CURLOPT_CONNECTTIMEOUT), so the two phases are timed here instead:
//  - the TLS handshake starts when libcurl builds the SSL_CTX for the new
//    connection (CURLOPT_SSL_CTX_FUNCTION runs right before the ClientHello,
//    after TCP and any proxy tunnel are up);
//  - the connection is ready when CURLOPT_PREREQFUNCTION runs (also on reuse);
//  - the progress callback, which libcurl calls at least once a second in
//    every state, aborts a phase that has run over its limit.
// CONNECTTIMEOUT is only a backstop, a little above the sum of both limits so
// the once-a-second checks always come first. Once the request is sent nothing
// limits the wait for the reply or its body.
constexpr auto kOpenLimit = std::chrono::seconds(30);
constexpr auto kTlsLimit = std::chrono::seconds(10);
constexpr long kConnectBackstopSeconds = 45;

constexpr const char* kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDefaultCaPath = "/etc/ssl/certs";

// What libcurl reports when a fresh connection closes before any reply byte
// (CURLE_GOT_NOTHING); a reused one that closes so gives the same.
constexpr const char* kNothingReceived = "Empty reply from server";

struct exchangeState {
  steadyClock::time_point started;
  std::optional<steadyClock::time_point> tlsStarted;
  bool ready = false;            // connection usable, request about to go out
  const char* timeout = nullptr;  // our own error text when a phase ran over
  bool resendStopped = false;     // libcurl tried to send the request again
  char dropError[CURL_ERROR_SIZE] = {};  // error of the connection that dropped it
  std::string body;
};

// The easy handle that serves the whole run, and its one owner. httpsShutdown
// ends it before the process exits: at exit OpenSSL may have cleaned up
// before this owner's turn comes.
struct curlEasy {
  CURL* handle = nullptr;

  curlEasy() = default;
  curlEasy(const curlEasy&) = delete;
  curlEasy& operator=(const curlEasy&) = delete;
  ~curlEasy() { reset(); }
  void reset() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    handle = nullptr;
  }
};

// The header lines of one request, wiped and freed when it ends: they carry
// the token.
struct curlHeaders {
  curl_slist* list = nullptr;

  curlHeaders() = default;
  curlHeaders(const curlHeaders&) = delete;
  curlHeaders& operator=(const curlHeaders&) = delete;
  ~curlHeaders() {
    for (curl_slist* node = list; node != nullptr; node = node->next)
      if (node->data != nullptr) explicit_bzero(node->data, strlen(node->data));
    curl_slist_free_all(list);
  }
  bool append(const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

curlEasy shared;
bool globalReady = false;
exchangeState state;
char errorText[CURL_ERROR_SIZE];

size_t onBody(char* data, size_t size, size_t count, void* user) {
  // A reply may carry the token; the storage a growing body leaves is wiped
  // when released, like every block of the process.
  static_cast<exchangeState*>(user)->body.append(data, size * count);
  return size * count;
}

size_t onDiscardedBody(char*, size_t size, size_t count, void*) { return size * count; }

CURLcode onSslContext(CURL*, void*, void* user) {
  static_cast<exchangeState*>(user)->tlsStarted = steadyClock::now();
  return CURLE_OK;
}

// Called when libcurl wants a second send of the request that already went
// out. The error buffer still holds the first failure libcurl recorded (a
// reset, say); a plain close recorded none, and then the request fails as a
// fresh connection closed the same way would.
void stopResend(exchangeState* s) {
  if (s->resendStopped) return;
  s->resendStopped = true;
  memcpy(s->dropError, errorText, sizeof s->dropError);
  s->dropError[sizeof s->dropError - 1] = '\0';
}

// Runs once per send, on a new or a reused connection, right before the
// request goes out. A second call in one exchange would be a resend.
int onReady(void* user, char*, char*, int, int) {
  auto* s = static_cast<exchangeState*>(user);
  if (s->ready) {
    stopResend(s);
    return CURL_PREREQFUNC_ABORT;
  }
  s->ready = true;
  return CURL_PREREQFUNC_OK;
}

// A new connection after the request went out could only carry it again:
// refused before anything reaches the network. Otherwise the socket libcurl
// would make, closed on exec so outside commands never inherit it.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* s = static_cast<exchangeState*>(user);
  if (s->ready) {
    stopResend(s);
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<exchangeState*>(user);
  if (s->ready) return 0;
  const auto now = steadyClock::now();
  if (s->tlsStarted) {
    if (now - *s->tlsStarted > kTlsLimit) {
      s->timeout = "TLS handshake timed out after 10 seconds";
      return 1;
    }
  } else if (now - s->started > kOpenLimit) {
    s->timeout = "Connection timed out after 30 seconds";
    return 1;
  }
  return 0;
}

// The system's certificate store, or the one OpenSSL's own variables name.
// CURL_CA_BUNDLE is deliberately not read: it belongs to the curl command-line
// tool, not to OpenSSL, and build machines export it globally, so honouring it
// would let the build environment decide whom the installer trusts.
const char* certLocation(const char* variable, const char* fallback, bool wantDir) {
  const char* chosen = std::getenv(variable);
  if (chosen == nullptr || chosen[0] == '\0') chosen = fallback;
  struct stat info {};
  if (stat(chosen, &info) != 0) return nullptr;
  if (wantDir != S_ISDIR(info.st_mode)) return nullptr;
  return chosen;
}

bool hasHeader(const httpRequest& request, const char* name) {
  for (const auto& header : request.headers)
    if (strcasecmp(header.first.c_str(), name) == 0) return true;
  return false;
}

// Appends "Name: value" ("Name;" sends an empty value). The line is built in a
// buffer of its final size so no stray copy of a token is left behind.
bool appendHeader(curlHeaders& headers, const std::string& name, const std::string& value) {
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  line.append(name);
  if (value.empty()) {
    line.push_back(';');
  } else {
    line.append(": ");
    line.append(value);
  }
  const bool ok = headers.append(line.c_str());
  wipe(line);
  return ok;
}

// The caller's headers and nothing libcurl would make up beyond host, length
// and accept: no "Expect: 100-continue" pause before a body, and no form
// content type for a POST that names none ("Name:" removes a header).
bool buildHeaders(const httpRequest& request, bool post, curlHeaders& headers) {
  bool ok = true;
  for (const auto& header : request.headers)
    if (ok) ok = appendHeader(headers, header.first, header.second);
  if (ok && !hasHeader(request, "Expect")) ok = headers.append("Expect:");
  if (ok && post && !hasHeader(request, "Content-Type")) ok = headers.append("Content-Type:");
  return ok;
}

}  // namespace

httpReply httpsSendReal(const httpRequest& request) {
  httpReply reply;
  if (!globalReady) {
    if (!initCurlWithWipingMemory()) {
      reply.error = "libcurl could not be initialised";
      return reply;
    }
    globalReady = true;
  }
  if (shared.handle == nullptr) shared.handle = curl_easy_init();
  if (shared.handle == nullptr) {
    reply.error = "libcurl could not create a handle";
    return reply;
  }
  CURL* h = shared.handle;
  curl_easy_reset(h);

  state = exchangeState{};
  state.started = steadyClock::now();
  errorText[0] = '\0';

  const bool post = request.method == "POST";
  curlHeaders headers;
  if (!buildHeaders(request, post, headers)) {
    reply.error = "out of memory building the request headers";
    return reply;
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Sent straight from the caller's buffer: libcurl keeps no copy of its own.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  // Always verified; there is no way to turn this off.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // A location that does not exist is not passed at all (nullptr also drops
  // any default compiled into libcurl).
  const char* caFile = certLocation("SSL_CERT_FILE", kDefaultCaFile, false);
  const char* caPath = certLocation("SSL_CERT_DIR", kDefaultCaPath, true);
  curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(h, CURLOPT_CAPATH, caPath);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, caPath);
  // Proxies: libcurl reads https_proxy/HTTPS_PROXY and no_proxy/NO_PROXY
  // itself as long as no proxy option is set here.

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectBackstopSeconds);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &state);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onReady);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, request.keepReplyBody ? onBody : onDiscardedBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);

  const CURLcode result = curl_easy_perform(h);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = status;
  reply.body = std::move(state.body);
  if (result != CURLE_OK) {
    if (state.resendStopped)
      reply.error = state.dropError[0] != '\0' ? state.dropError : kNothingReceived;
    else if (state.timeout != nullptr)
      reply.error = state.timeout;
    else if (errorText[0] != '\0')
      reply.error = errorText;
    else
      reply.error = curl_easy_strerror(result);
    // A proxy address quoted in the text may carry its password.
    reply.error = maskUrlUserInfo(reply.error);
  }

  // The handle must not point at the caller's buffers or at the list, freed
  // when this function returns.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  state = exchangeState{};
  return reply;
}

void httpsShutdown() {
  shared.reset();
  if (globalReady) curl_global_cleanup();
  globalReady = false;
}
