// The libcurl transport against a local HTTPS server (tests/support/tiny_https_server.py)
// with a CA made for the run, and through a real CONNECT proxy (tinyproxy).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/transport.h"
#include "support/restored_environment.h"

// Handed to posix_spawn, so a child inherits the environment as it stands at that moment,
// including any setenv or unsetenv a test has done.
extern char** environ;

namespace {

namespace fs = std::filesystem;

#ifdef ZAV_TESTS_DIR
const fs::path kTestsDir = ZAV_TESTS_DIR;
#else
// The three steps up go from tests/unit/catalog/ to tests/unit/ to tests/, so this must change if
// the file moves to another depth.
const fs::path kTestsDir = fs::path(__FILE__).parent_path().parent_path().parent_path();
#endif
const fs::path kServerScript = kTestsDir / "support" / "tiny_https_server.py";

// Starts a child without waiting for it and returns its pid, or -1 when it could not be started.
// posix_spawn does not search PATH, so the first argument must be a path to the program. The
// caller has to reap the child, through stop() or waitpid.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn wants char* but leaves the strings unchanged, so the cast is allowed. The pointers
  // refer into args, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer, since no length is passed.
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool runToEnd(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  int status = 0;
  // The pid test has to come first: waitpid with -1 would wait for any child, such as a running
  // server. Death by a signal counts as failure, as does any exit code other than 0.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes the pid by reference and resets it to -1, so a second call does nothing. The early return
// matters because kill() with 0 or -1 signals a whole group or every process it may reach. waitpid
// blocks until the child is gone and leaves no zombie.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Stops a child when a test leaves early on a failed assertion.
struct stopAtEnd {
  // A reference, so the guard acts on the value the variable has at scope end. The variable must
  // be declared before the guard to outlive it.
  pid_t& pid;
  ~stopAtEnd() { stop(pid); }
};

// A file that can't be opened reads as an empty string, not as an error; counting tunnels in a log
// that does not exist yet therefore gives 0.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (at most 20 s) for a file the child writes once it is ready.
bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Tries a plain TCP connect to the loopback address and closes it again without sending a byte, so
// a probe leaves no request behind.
bool portAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Binding to port 0, left by the zeroed address, makes the kernel pick an unused port, which
// getsockname then reads back. The socket is closed before returning, so nothing listens there:
// the number serves both for a proxy about to start and as an address that refuses connections.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Has no destructor, so whoever starts a server must stop its pid. A positive pid with port 0
// means the child was started but did not report a port in time.
struct server {
  pid_t pid = -1;
  int port = 0;
};

// The name selects the ready file and cert selects the certificate pair, so two servers can share
// a certificate. Names must differ within a run: with a repeated name, waitForFile would find the
// earlier server's file at once and return the wrong port.
server startServer(const fs::path& dir, const std::string& name, const std::string& cert,
                   bool silent) {
  server s;
  const fs::path ready = dir / (name + ".port");
  std::vector<std::string> args = {"/usr/bin/python3", kServerScript.string(), "serve",
                                   "--cert", (dir / (cert + ".crt")).string(),
                                   "--key", (dir / (cert + ".key")).string(),
                                   "--ready-file", ready.string()};
  if (silent) args.push_back("--silent");
  s.pid = spawn(args);
  // The port stays 0 when the spawn fails or the file does not appear, and callers assert on that.
  // The pid is kept in either case, so a child that never became ready can still be stopped.
  if (s.pid > 0 && waitForFile(ready)) s.port = std::stoi(readFile(ready));
  return s;
}

// Set once for the suite and shared by its tests. The server's counters run on from test to test,
// so tests compare differences or values read within the same test, not absolute counts.
fs::path tempDir;
server mainServer;

std::string url(const std::string& host, int port, const std::string& path) {
  return "https://" + host + ":" + std::to_string(port) + path;
}

// The echo reply carries the body as hex, which lets any byte pass through JSON. The loop variable
// must be unsigned: byte 0xc3 gives digits[12] and digits[3], \"c3\", while a negative char would
// index before the table.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The certificates and the main server last for the whole suite, while the environment and the
// transport's connections are renewed for each test. TearDown runs before the members are
// destroyed, so the transport is shut down while the test's variables are still set.
class HttpsTransport : public testing::Test {
 protected:
  // What the tests set or unset: the proxies and certificate stores the
  // machine exports are back in place after each test.
  restoredEnvironment environment{"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                                  "ALL_PROXY", "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE",
                                  "SSL_CERT_DIR"};

  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/https_transport_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempDir = pattern;
    // An existing directory without certificates: as SSL_CERT_DIR it adds no trust, which leaves
    // the CA file as the only source.
    fs::create_directory(tempDir / "empty");
    // Must finish before the server starts, because the server is given the certificate and key
    // files made here.
    ASSERT_TRUE(runToEnd({"/usr/bin/python3", kServerScript.string(), "certs", tempDir.string()}))
        << "making the test certificates failed";
    mainServer = startServer(tempDir, "main", "server", false);
    ASSERT_NE(mainServer.port, 0) << "the test server did not start";
  }

  static void TearDownTestSuite() {
    stop(mainServer.pid);
    // tempDir is still empty if mkdtemp failed, and then there is nothing to remove. The server is
    // stopped first, while its files still exist.
    if (!tempDir.empty()) fs::remove_all(tempDir);
  }

  void SetUp() override {
    // SSL_CERT_FILE and SSL_CERT_DIR are absent from this list because trustOnly below overwrites
    // both.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE"})
      unsetenv(name);
    trustOnly((tempDir / "ca.crt").string(), (tempDir / "empty").string());
  }

  void TearDown() override { httpsShutdown(); }

  // Sets both variables together, so that neither keeps a value from the machine that would add
  // other trusted certificates. A connection already open is not checked again; call
  // httpsShutdown() afterwards when a test needs the new setting to count.
  static void trustOnly(const std::string& file, const std::string& dir) {
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", dir.c_str(), 1);
  }

  static httpReply get(const std::string& path) {
    return httpsSendReal({"GET", url("localhost", mainServer.port, path), {}, ""});
  }
};

// Anything that is not a JSON object, including the body of a failed request, becomes an empty
// object. Tests assert that it is not empty before using at(), which throws on a missing key.
boost::json::object echoOf(const httpReply& reply) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(reply.body, ec);
  if (ec || !v.is_object()) return {};
  return v.as_object();
}

// Header names and values as received, minus those libcurl adds on its own.
std::vector<std::pair<std::string, std::string>> callerHeaders(const boost::json::object& echo) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : echo.at("headers").as_array()) {
    std::string name(h.as_array()[0].as_string());
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(tolower(c));
    // Only the comparison is in lower case; names are returned as received and in order, so
    // spelling and order are tested too. Content-Type and Expect are deliberately not skipped: if
    // libcurl added its own to a POST, the list would differ from the request's headers.
    if (lower == "host" || lower == "accept" || lower == "content-length") continue;
    out.emplace_back(name, std::string(h.as_array()[1].as_string()));
  }
  return out;
}

TEST_F(HttpsTransport, SendsExactlyTheGivenHeadersAndBody) {
  using headerList = std::vector<std::pair<std::string, std::string>>;
  struct testCase {
    const char* what;
    httpRequest request;
  };
  // At 2,097,155 bytes, this would show an Expect header in callerHeaders if one were sent.
  const std::string bigBody(2 * 1024 * 1024 + 3, 'x');  // large enough for an Expect pause
  // X-Empty is there because libcurl reads a header line \"Name:\" with nothing after the colon as
  // an order to drop that header; an empty value needs special treatment to arrive. The JSON body
  // mixes a literal backslash escape with two raw UTF-8 bytes, and both must arrive unchanged.
  const testCase cases[] = {
      {"GET with a token", {"GET", "", {{"Authorization", "Bearer tok.en/1"}, {"X-Empty", ""}}, ""}},
      {"POST JSON",
       {"POST", "", {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
        "{\"a\":\"\\u003c\xc3\xa9\"}"}},
      {"POST without a content type", {"POST", "", {}, "plain"}},
      {"POST of an empty body", {"POST", "", {{"Content-Type", "application/json"}}, ""}},
      {"large POST", {"POST", "", {{"Content-Type", "application/json"}}, bigBody}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are const and leave the URL empty, since the port is known only at run time.
    httpRequest request = c.request;
    request.url = url("localhost", mainServer.port, "/echo");
    const httpReply reply = httpsSendReal(request);
    // Status 0 means that no HTTP reply came, and error then says why; going on would only test an
    // empty body.
    ASSERT_NE(reply.status, 0) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.error, "");
    const auto echo = echoOf(reply);
    ASSERT_FALSE(echo.empty()) << reply.body.substr(0, 200);
    EXPECT_EQ(echo.at("method").as_string(), request.method);
    EXPECT_EQ(callerHeaders(echo), headerList(request.headers));
    EXPECT_EQ(std::string(echo.at("body").as_string()), hexOf(request.body));
  }
}

TEST_F(HttpsTransport, StatusCodesAreRepliesAndRedirectsAreNotFollowed) {
  // An HTTP error code is still a complete reply, so error stays empty even for 404. A followed
  // redirect would show the status and body of its target instead of 302.
  for (const int status : {404, 201, 302}) {
    SCOPED_TRACE(status);
    const httpReply reply = get("/status/" + std::to_string(status));
    EXPECT_NE(reply.status, 0);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, "status " + std::to_string(status));
    EXPECT_EQ(reply.error, "");
  }
}

TEST_F(HttpsTransport, RequestsShareOneConnection) {
  const httpReply first = get("/echo");
  // The 404 sits between the two echoes to show that an error status does not cost the connection.
  const httpReply missing = get("/status/404");
  const httpReply posted =
      httpsSendReal({"POST", url("localhost", mainServer.port, "/echo"), {}, "x"});
  ASSERT_EQ(missing.status, 404);
  const auto a = echoOf(first);
  const auto b = echoOf(posted);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.at("conn"), b.at("conn"));
  // An equal total shows that the request in between did not open a connection of its own either.
  EXPECT_EQ(a.at("connections"), b.at("connections"));
}

TEST_F(HttpsTransport, CertificateLocations) {
  const std::string caFile = (tempDir / "ca.crt").string();
  const std::string caDir = (tempDir / "ca-dir").string();
  const std::string otherCa = (tempDir / "other-ca.crt").string();
  const std::string empty = (tempDir / "empty").string();
  const std::string missing = (tempDir / "missing").string();
  struct testCase {
    const char* what;
    std::string file, dir;
    bool trusted;
  };
  // The path \"missing\" is never created. The second and third cases show that one absent
  // location does not spoil the other, the last that having no usable location fails instead of
  // falling back to some other store.
  const testCase cases[] = {
      {"CA file", caFile, empty, true},
      {"CA directory, file missing", missing, caDir, true},
      {"CA file, directory missing", caFile, missing, true},
      {"another CA only", otherCa, empty, false},
      {"nothing that exists", missing, missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trustOnly(c.file, c.dir);
    httpsShutdown();  // a fresh connection, so the certificate is checked again
    const httpReply reply = get("/echo");
    if (c.trusted) {
      EXPECT_NE(reply.status, 0) << reply.error;
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.error, "");
    } else {
      EXPECT_EQ(reply.status, 0);
      EXPECT_EQ(reply.status, 0);
      // Status 0 alone would also fit a refused connection; the word in the message shows that the
      // certificate check was what failed.
      EXPECT_NE(reply.error.find("certificate"), std::string::npos) << reply.error;
    }
  }
}

TEST_F(HttpsTransport, HostNameIsVerified) {
  // Signed by the trusted CA, but for another name.
  server other = startServer(tempDir, "wronghost", "wronghost", false);
  // Placed before the assertion on the port, so the child is stopped even if it started but never
  // became ready.
  stopAtEnd guard{other.pid};
  ASSERT_NE(other.port, 0);
  const httpReply reply = httpsSendReal({"GET", url("localhost", other.port, "/echo"), {}, ""});
  EXPECT_EQ(reply.status, 0);
  // The message must contain the name that was asked for, which tells this failure from one about
  // an unknown CA.
  EXPECT_NE(reply.error.find("localhost"), std::string::npos) << reply.error;
}

// A non-zero status does not prove a complete reply: here the ten bytes that arrived are kept and
// error is set as well. Callers have to look at both.
TEST_F(HttpsTransport, DroppedBodyKeepsStatusPartialBodyAndError) {
  const httpReply reply = get("/drop-mid-body");
  EXPECT_NE(reply.status, 0);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "0123456789");
  EXPECT_NE(reply.error, "");
  // The next request opens a new connection and works.
  EXPECT_EQ(get("/echo").status, 200);
}

// A path missing from the server's counts reads as 0, so the first request for it can be compared
// like later ones.
long countOf(const boost::json::object& counts, const char* path) {
  const auto* found = counts.if_contains(path);
  return found == nullptr ? 0 : static_cast<long>(found->as_int64());
}

// A connection closed (or reset) after the request arrived, before any reply
// byte: libcurl would send the request again on a new connection when the
// connection was a reused one. The request must go out once, fail, and say
// what a fresh connection closed the same way says.
TEST_F(HttpsTransport, ARequestOnAClosedConnectionIsSentOnce) {
  struct testCase {
    const char* what;
    const char* method;
    const char* path;
  };
  const testCase cases[] = {
      {"GET, closed", "GET", "/drop"},
      {"POST, closed", "POST", "/drop"},
      {"GET, reset", "GET", "/reset"},
      {"POST, reset", "POST", "/reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const httpRequest request{c.method, url("localhost", mainServer.port, c.path), {}, "{\"a\":1}"};
    const long before = countOf(echoOf(get("/counts")), c.path);

    // Drops the connection the count request used, so the next request is the first on a new one.
    // Its error is the reference for the reused case.
    httpsShutdown();
    const httpReply fresh = httpsSendReal(request);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_NE(fresh.error, "");

    // Opens the connection that the next request will reuse, and records the server's total at
    // that point.
    const auto opened = echoOf(get("/echo"));
    ASSERT_FALSE(opened.empty());
    const httpReply reused = httpsSendReal(request);
    EXPECT_EQ(reused.status, 0);
    EXPECT_EQ(reused.status, 0);
    EXPECT_EQ(reused.error, fresh.error);

    // Once each, and no connection was opened for a second copy: the next
    // request makes the one new connection.
    const auto after = echoOf(get("/echo"));
    ASSERT_FALSE(after.empty());
    // If opened reports a total of 7, the dropped request travels on connection 7 and this echo
    // makes number 8. A copy sent again would have taken 8 itself and left 9 for the echo.
    EXPECT_EQ(after.at("connections").as_int64(), opened.at("connections").as_int64() + 1);
    EXPECT_EQ(after.at("conn"), after.at("connections"));
    // The two are the fresh and the reused request; a repeat of either would give at least before
    // + 3.
    EXPECT_EQ(countOf(echoOf(get("/counts")), c.path), before + 2);
  }
  // The loop only compares the two errors with each other, so the exact text is checked here,
  // again on a fresh connection.
  httpsShutdown();
  EXPECT_EQ(httpsSendReal({"GET", url("localhost", mainServer.port, "/drop"), {}, ""}).error,
            "Empty reply from server");
}

// A connection the server closed after its reply is noticed before reuse and
// replaced, as before: only a request already sent is never sent again.
TEST_F(HttpsTransport, AConnectionClosedAfterAReplyIsReplacedBeforeTheNextRequest) {
  const httpReply closing = get("/close-after");
  ASSERT_EQ(closing.status, 200);
  EXPECT_EQ(closing.body, "closing");
  // Time for the close to arrive, as between any two real requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The kept connection is already dead here. Sending on it would give an empty reply error, so a
  // status of 200 shows that it was replaced first.
  const httpReply next = get("/echo");
  EXPECT_EQ(next.status, 200) << next.error;
  EXPECT_EQ(next.error, "");
}

// A reply body the caller does not keep is drained as it arrives: nothing is
// stored and the connection carries the next request.
TEST_F(HttpsTransport, ABodyThatIsNotKeptIsDrainedAndTheConnectionReused) {
  const auto first = echoOf(get("/echo"));
  ASSERT_FALSE(first.empty());
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    // 50,000,000 bytes, enough for storing the body to show up in the capacity check below.
    httpRequest request{method, url("localhost", mainServer.port, "/big/50000000"), {}, "{}"};
    request.keepReplyBody = false;
    const httpReply reply = httpsSendReal(request);
    EXPECT_NE(reply.status, 0);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.body, "");
    // Emptiness alone would not prove it: a string that was filled and then cleared usually keeps
    // its larger buffer. The capacity of a new string shows that nothing was stored.
    EXPECT_EQ(reply.body.capacity(), std::string().capacity());
  }
  const auto next = echoOf(get("/echo"));
  ASSERT_FALSE(next.empty());
  // The same connection after both large replies means each body was read to its end, since
  // leftover bytes would precede the next reply.
  EXPECT_EQ(next.at("conn"), first.at("conn"));
  // Kept by default.
  EXPECT_EQ(get("/big/100000").body, std::string(100000, 'x'));
}

TEST_F(HttpsTransport, NoServerGivesAnError) {
  const httpReply reply = httpsSendReal({"GET", url("127.0.0.1", freePort(), "/echo"), {}, ""});
  EXPECT_EQ(reply.status, 0);
  EXPECT_NE(reply.error, "");
}

TEST_F(HttpsTransport, ProxyFromEnvironmentAndNoProxyBypass) {
  ASSERT_TRUE(fs::exists("/usr/bin/tinyproxy")) << "tinyproxy is missing (package tinyproxy-bin)";
  const int proxyPort = freePort();
  const fs::path log = tempDir / "tinyproxy.log";
  const fs::path conf = tempDir / "tinyproxy.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is
  // completely written before the proxy is started.
  std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 60\n"
                      << "LogFile \"" << log.string() << "\"\nLogLevel Info\n"
                      << "MaxClients 10\nAllow 127.0.0.1\n";
  // With -d tinyproxy stays in the foreground, so this pid is the proxy itself and stopping it
  // ends the proxy.
  pid_t proxy = spawn({"/usr/bin/tinyproxy", "-d", "-c", conf.string()});
  stopAtEnd guard{proxy};
  bool up = false;
  // Up to 100 tries with 100 ms between them, about 10 s in all.
  for (int i = 0; i < 100 && !up; ++i) {
    up = portAccepts(proxyPort);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "tinyproxy did not start";

  const std::string connectLine = "CONNECT localhost:" + std::to_string(mainServer.port);
  // Reads the whole log again on each call and counts the CONNECT lines for the main server. The
  // log grows over the test, so only the difference between two calls has a meaning. The probes
  // from portAccepts send no CONNECT and are not counted.
  auto tunnels = [&] {
    const std::string text = readFile(log);
    size_t count = 0;
    for (size_t at = text.find(connectLine); at != std::string::npos; at = text.find(connectLine, at + 1))
      ++count;
    return count;
  };

  // For an https:// address libcurl reads https_proxy, else HTTPS_PROXY, else
  // all_proxy, else ALL_PROXY (an empty value counts as unset), and skips the
  // proxy for hosts in no_proxy, else NO_PROXY. http_proxy is never read.
  enum class route { direct, proxied, failed };
  struct testCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> environment;  // PROXY, DEAD: the two proxies
    route expected;
  };
  // DEAD marks the variable that decides the result: where it must lose, choosing it would make
  // the request fail, and where it must win, the failure proves that it was read. In the \".host\"
  // case \"localhost\" ends in the same letters but not in a separate name part, so the proxy is
  // still used.
  const testCase cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "PROXY"}}, route::proxied},
      {"https_proxy", {{"https_proxy", "PROXY"}}, route::proxied},
      {"NO_PROXY names the host", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "example.org,localhost"}}, route::direct},
      {"no_proxy names the host", {{"https_proxy", "PROXY"}, {"no_proxy", "localhost"}}, route::direct},
      {"NO_PROXY names another host", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "example.org"}}, route::proxied},
      {"NO_PROXY is a star", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "*"}}, route::direct},
      {"NO_PROXY matches whole name parts", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", ".host"}}, route::proxied},
      {"https_proxy wins over HTTPS_PROXY", {{"https_proxy", "PROXY"}, {"HTTPS_PROXY", "DEAD"}}, route::proxied},
      {"HTTPS_PROXY is not read beside https_proxy", {{"https_proxy", "DEAD"}, {"HTTPS_PROXY", "PROXY"}},
       route::failed},
      {"an empty https_proxy counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "PROXY"}}, route::proxied},
      {"no_proxy wins over NO_PROXY",
       {{"HTTPS_PROXY", "PROXY"}, {"no_proxy", "example.org"}, {"NO_PROXY", "localhost"}}, route::proxied},
      {"ALL_PROXY", {{"ALL_PROXY", "PROXY"}}, route::proxied},
      {"all_proxy wins over ALL_PROXY", {{"all_proxy", "PROXY"}, {"ALL_PROXY", "DEAD"}}, route::proxied},
      {"HTTPS_PROXY wins over all_proxy", {{"HTTPS_PROXY", "PROXY"}, {"all_proxy", "DEAD"}}, route::proxied},
      {"NO_PROXY also covers ALL_PROXY", {{"ALL_PROXY", "DEAD"}, {"NO_PROXY", "localhost"}}, route::direct},
      {"http_proxy is not read", {{"http_proxy", "DEAD"}, {"HTTP_PROXY", "DEAD"}}, route::direct},
  };
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxyPort);
  // Nothing listens on this port, so a request sent to this proxy fails.
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(freePort());
  // Clears all eight variables first, so nothing carries over from the case before. The shutdown
  // at the end is needed because a kept connection would serve the next request by its old route,
  // without a new CONNECT line.
  auto useOnly = [&](const std::vector<std::pair<const char*, const char*>>& environment) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
    for (const auto& [name, value] : environment) {
      const std::string given = value;
      // Only the two marker words are replaced; other values, such as \"*\" or an empty string,
      // are set as written.
      const std::string text = given == "PROXY" ? proxyUrl : given == "DEAD" ? deadUrl : given;
      setenv(name, text.c_str(), 1);
    }
    httpsShutdown();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    useOnly(c.environment);
    const size_t before = tunnels();
    const httpReply reply = get("/echo");
    if (c.expected == route::failed) {
      EXPECT_EQ(reply.status, 0);
      EXPECT_NE(reply.error, "");
    } else {
      EXPECT_EQ(reply.status, 200) << reply.error;
    }
    // Just one new tunnel for a proxied case. A failed case expects none, because the dead proxy
    // is a different port and the request must not fall back to the live one.
    EXPECT_EQ(tunnels(), before + (c.expected == route::proxied ? 1 : 0));
  }

  // Through the proxy too, a request on a closed tunnel goes out once: no
  // second tunnel is opened for it.
  useOnly({{"HTTPS_PROXY", "PROXY"}});
  // There is no shutdown between the next two requests, so /drop uses the tunnel that /echo
  // opened. That tunnel is the 1 expected below; sending /drop again would make it 2.
  const size_t before = tunnels();
  EXPECT_EQ(get("/echo").status, 200);
  const httpReply dropped = get("/drop");
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.error, "Empty reply from server");
  EXPECT_EQ(tunnels(), before + 1);
}

// Slow: waits for the 10 s limit on the TLS handshake.
TEST_F(HttpsTransport, SlowTlsHandshakeThatNeverAnswersTimesOut) {
  server silent = startServer(tempDir, "silent", "server", true);
  stopAtEnd guard{silent.pid};
  ASSERT_NE(silent.port, 0);
  const httpReply reply = httpsSendReal({"GET", url("localhost", silent.port, "/echo"), {}, ""});
  EXPECT_EQ(reply.status, 0);
  // A refused connection or a bad certificate also gives status 0, so the full text is compared to
  // show that the handshake limit ended the request.
  EXPECT_EQ(reply.error, "TLS handshake timed out after 10 seconds");
}

// Slow: the reply comes later than the handshake limit; only connecting is timed.
TEST_F(HttpsTransport, SlowReplyIsWaitedForWithoutLimit) {
  // 12 s is longer than the 10 s handshake limit, so a limit that covered the whole request would
  // end it before the body \"late\" arrived.
  const httpReply reply = get("/delay/12");
  EXPECT_NE(reply.status, 0) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "late");
  EXPECT_EQ(reply.error, "");
}

}  // namespace
